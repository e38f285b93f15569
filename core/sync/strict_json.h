// The JSON reader for what other machines write (server answers, link files
// copied between folders): a member given twice is refused rather than
// silently taking the last, and integers are told apart from other numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::sync {

// Whole text as one JSON value; white space around it is allowed.
Result<Json> parse_strict_json(std::string_view text);

// A JSON integer (no fraction, no exponent) within the range, else nothing.
std::optional<std::int64_t> json_i64(const Json& value);
std::optional<std::uint64_t> json_u64(const Json& value);

}  // namespace lumora::sync
