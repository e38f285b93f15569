/*
 * Turns members of parsed JSON records into typed values, and writes file contents back as JSON
 * text. A typical reader finds its key, checks the type and returns the value; the first mismatch
 * throws RecordError, so a record reader run inside `read_record` stops there and yields that
 * message as its error. Required members go through `required`, while the optional readers look
 * the key up themselves and decide what absence or null means. The two writers at the end build
 * text for records that are assembled by hand. Nothing is kept between calls.
 */
#include "core/proposals/record_json.h"

#include <exception>

#include "core/base/strict_json.h"

namespace lumora::proposals {
namespace {

// Binary is called "array" because that is what the file held before parsing folded it. Numbers
// are quoted with their value, so -3 gives "integer `-3`", while a string is reported by type
// alone, without its text.
std::string found(const Json& value) {
  if (value.is_binary()) return "array";
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_number_unsigned() || value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_string()) return "string";
  return value.type_name();
}

[[noreturn]] void wrong(std::string_view key, const Json& value, std::string_view expected) {
  throw RecordError{"invalid type for `" + std::string(key) + "`: " + found(value) + ", expected " +
                    std::string(expected)};
}

[[noreturn]] void missing(std::string_view key) { throw RecordError{"missing field `" + std::string(key) + "`"}; }

const Json& required(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) missing(key);
  return *it;
}

// Both integer kinds are tested because a number can be held as signed and still be zero or more;
// only negatives are refused. A float such as 7.0 fails both tests, even though its value is
// whole.
bool is_count(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// An empty file is stored as `[]`, which stays a list after parsing, so it has to be accepted
// beside binary. A list that still has items here, such as [1, 300], was not all bytes and is
// refused as a whole.
std::string bytes_of(std::string_view key, const Json& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  if (value.is_array() && value.empty()) return {};
  wrong(key, value, "an array of byte values");
}

std::vector<std::string> texts_of(std::string_view key, const Json& value) {
  // An empty array reads as a list; one of small numbers arrives as binary.
  if (!value.is_array()) wrong(key, value, "a sequence of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    // The message carries the key of the list and the type of the item, not its position: ["a", 5]
    // under `paths` gives "invalid type for `paths`: integer `5`, expected a string".
    if (!item.is_string()) wrong(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Json> parse_record(std::string_view text) { return parse_strict_json(text, StrictJson{.byte_arrays = true}); }

const Json& record_object(const Json& value, std::string_view name) {
  if (!value.is_object())
    throw RecordError{"invalid type: " + found(value) + ", expected struct " + std::string(name)};
  return value;
}

std::string text_member(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_string()) wrong(key, value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> optional_text_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) wrong(key, *it, "a string or null");
  return it->get<std::string>();
}

std::optional<std::string> nullable_text_member(const Json& object, std::string_view key) {
  // Called only for its throw: the reader below would take an absent key for null.
  required(object, key);
  return optional_text_member(object, key);
}

bool bool_member(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_boolean()) wrong(key, value, "a boolean");
  return value.get<bool>();
}

// The fallback covers an absent key alone. A key holding null goes on to bool_member and is a type
// error.
bool bool_member_or(const Json& object, std::string_view key, bool fallback) {
  if (!object.contains(key)) return fallback;
  return bool_member(object, key);
}

std::uint64_t u64_member(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!is_count(value)) wrong(key, value, "u64");
  return value.is_number_unsigned() ? value.get<std::uint64_t>()
                                    : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

std::uint8_t u8_member(const Json& object, std::string_view key) {
  const std::uint64_t value = u64_member(object, key);
  // 256 has to stop here, since the cast below would turn it into 0. A negative number has already
  // failed in u64_member, with "expected u64" in its message.
  if (value > 255)
    throw RecordError{"invalid value for `" + std::string(key) + "`: integer `" + std::to_string(value) +
                      "`, expected u8"};
  return static_cast<std::uint8_t>(value);
}

std::vector<std::string> text_list_member(const Json& object, std::string_view key) {
  return texts_of(key, required(object, key));
}

std::vector<std::string> text_list_member_or_empty(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  return texts_of(key, *it);
}

FileMap byte_map_member(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_object()) wrong(key, value, "a map");
  FileMap out;
  // parse_record refuses a repeated key, so emplace, which keeps the first entry, drops no content
  // here.
  for (const auto& [path, content] : value.items()) out.emplace(path, bytes_of(key, content));
  return out;
}

std::map<std::string, std::string> text_map_member(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_object()) wrong(key, value, "a map");
  std::map<std::string, std::string> out;
  for (const auto& [path, text] : value.items()) {
    if (!text.is_string()) wrong(key, text, "a string");
    out.emplace(path, text.get<std::string>());
  }
  return out;
}

// The pointer leads into `object`, so it is good only while that value lives and is not changed.
const Json* present_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The opening brace gets no indent because the caller has already written the key in front of it.
// With an indent of 2, entries start after four spaces and the closing brace after two.
std::string byte_map_text(const FileMap& files, std::size_t indent) {
  if (files.empty()) return "{}";
  const std::string inner(indent + 2, ' ');
  std::string out = "{\n";
  bool first = true;
  for (const auto& [path, bytes] : files) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    // Paths are text: an invalid sequence is replaced rather than refused.
    out += Json(path).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ": ";
    append_byte_array(out, bytes);
  }
  out += "\n" + std::string(indent, ' ') + "}";
  return out;
}

Result<std::string> nested_text(const OrderedJson& value, std::size_t indent) {
  auto text = dump_pretty(value);
  if (!text.ok()) return text;
  const std::string pad(indent, ' ');
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    out += c;
    // JSON text holds line breaks only between tokens (strings escape them).
    if (c == '\n') out += pad;
  }
  return out;
}

}  // namespace lumora::proposals
