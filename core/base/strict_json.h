// The JSON reader for records that must not be read loosely: a key given
// twice in one object is refused (a plain reader silently keeps the last),
// whoever wrote the text (another machine, another program, a crash).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora {

// "duplicate field `<key>`": the refusal, also for readers that walk the
// text event by event instead of building a value.
std::string duplicate_field(std::string_view key);

struct StrictJson {
  // Arrays whose elements are all integers 0-255 come back as one binary
  // value: a file's contents then cost their bytes, not a JSON value each.
  bool byte_arrays = false;
  // Arrays and objects opened inside each other beyond this many are
  // refused with "nested more than <N> levels deep".
  std::optional<int> max_depth{};
};

// The whole text as one JSON value, white space around it allowed; malformed
// text gives the reader's own error text, never an exception.
Result<Json> parse_strict_json(std::string_view text, const StrictJson& options = {});

}  // namespace lumora
