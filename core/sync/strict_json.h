// Reading what other machines write (server answers, link files copied
// between folders): `parse_strict_json` (core/base/strict_json.h) refuses a
// member given twice, and integers are told apart from other numbers here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace lumora::sync {

// A JSON integer (no fraction, no exponent) within the range, else nothing.
std::optional<std::int64_t> json_i64(const Json& value);
std::optional<std::uint64_t> json_u64(const Json& value);

}  // namespace lumora::sync
