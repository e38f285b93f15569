#pragma once

#include <string_view>

namespace lumora {

inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// The text without leading and trailing ASCII white space.
inline std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

}  // namespace lumora
