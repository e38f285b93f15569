/*
 * Reads a JSON number as a 64-bit integer, testing the unsigned form first because the library's
 * integer test accepts both forms; floats such as 1.0 give nothing.
 */
#include "core/sync/strict_json.h"

#include <limits>

namespace lumora::sync {

std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // 9223372036854775808 is one too large and gives nothing.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace lumora::sync
