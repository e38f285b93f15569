// JSON conventions of the whole system.
//
// Objects assembled field by field (operation results, event payloads) use
// `Json`, whose keys come out in byte order. Typed records keep their declared
// field order and use `OrderedJson`; so does everything that crosses the
// command boundary, which is why an assembled `Json` converts into it intact.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace lumora {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// Parses text; malformed input (including invalid UTF-8) becomes the reader's
// error text with its position, never an exception.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// Compact text; invalid UTF-8 in a string is an error, not a crash.
Result<std::string> dump_compact(const OrderedJson& value);

// The state-file layout: two-space indent, no trailing newline.
Result<std::string> dump_pretty(const OrderedJson& value);

bool is_valid_utf8(std::string_view text);

// The text with every byte that does not begin a valid UTF-8 sequence written
// as "\xNN". Error texts that quote outside input (a request, a file name)
// go through it: an answer that is not UTF-8 cannot be sent at all, and the
// escape still shows what was there. Valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view text);

// Whether JSON text opens more than `limit` arrays and objects inside each
// other (brackets inside strings do not count; malformed text is scanned as
// far as it goes). It reads the text alone, so a hostile request is refused
// before any parser or copy recurses through it.
// A path or a name as a message quotes it: in double quotes, `"` and `\`
// escaped, line breaks and tabs as \n \r \t, other control characters as
// \u{N}, and each byte that is not valid UTF-8 as \xNN, so that two names
// differing only in such bytes still read differently.
std::string quoted_path(std::string_view bytes);

bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// Bytes as the JSON array of their values (0-255): how file contents and
// PDFs travel to the page.
OrderedJson byte_array(std::string_view bytes);

// The same array written as JSON text on one line ("[104,105]"), appended to
// `out`: how state files hold file contents without a line per byte.
void append_byte_array(std::string& out, std::string_view bytes);

// An empty ordered object with room for `keys` keys. Its entries sit in a
// vector of pairs with a const key, which cannot move: each growth copies
// every value already in, a byte array or a list of boxes included.
OrderedJson ordered_object(std::size_t keys);

// A path as JSON text; fails with kPathNotUtf8 for bytes that are not UTF-8.
Result<std::string> path_text(const std::filesystem::path& path);

// A path as display text, invalid UTF-8 sequences replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumora
