// Reading and writing the records this subsystem keeps on disk (proposal
// records, journals, stored reviews, acceptance intents).
//
// Readers are strict where a lenient reader would hide damage: a key given
// twice is an error, a required member that is missing is named, a member
// of the wrong type is named with the type expected, and a value that is not
// an object names the record expected ("struct Proposal"). Members with
// other keys are ignored, in any order. Arrays of byte values (file contents)
// are read into one binary value each instead of a JSON value per byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/projects/snapshot.h"

namespace lumora::proposals {

// Project-relative path -> whole content, sorted by path bytes.
using FileMap = projects::Snapshot;

// Parses text; a duplicate key or malformed JSON is the error.
Result<Json> parse_record(std::string_view text);

// Thrown by the member readers below; a record reader turns it into its
// error (`read_record`).
struct RecordError {
  std::string text;
};

// The object `value`, or "invalid type: <found>, expected struct <name>".
const Json& record_object(const Json& value, std::string_view name);

// Member readers: "missing field `key`" for a required member that is
// absent, "invalid type for `key`: <found>, expected <what>" otherwise.
std::string text_member(const Json& object, std::string_view key);
std::optional<std::string> optional_text_member(const Json& object, std::string_view key);  // absent or null
std::optional<std::string> nullable_text_member(const Json& object, std::string_view key);  // must be present
bool bool_member(const Json& object, std::string_view key);
bool bool_member_or(const Json& object, std::string_view key, bool fallback);
std::uint64_t u64_member(const Json& object, std::string_view key);
std::uint8_t u8_member(const Json& object, std::string_view key);
std::vector<std::string> text_list_member(const Json& object, std::string_view key);
std::vector<std::string> text_list_member_or_empty(const Json& object, std::string_view key);
// path -> bytes, from an object of byte arrays.
FileMap byte_map_member(const Json& object, std::string_view key);
// path -> text, from an object of strings.
std::map<std::string, std::string> text_map_member(const Json& object, std::string_view key);
// The member when present and not null.
const Json* present_member(const Json& object, std::string_view key);

// Runs a reader that throws RecordError and returns its record or error.
template <class F>
auto read_record(F&& reader) -> Result<decltype(reader())> {
  try {
    return reader();
  } catch (const RecordError& e) {
    return fail(e.text);
  }
}

// Text writers for records holding file contents: each content is an array
// of byte values on one line. `indent` is the indentation of the line that
// holds the opening brace; members go two spaces further in.
std::string byte_map_text(const FileMap& files, std::size_t indent);
// Pretty JSON (two-space indent) of `value`, every line after the first
// indented by `indent` more, for nesting inside hand-written text.
Result<std::string> nested_text(const OrderedJson& value, std::size_t indent);

}  // namespace lumora::proposals
