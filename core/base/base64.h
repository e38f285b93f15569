// Base64 in the standard alphabet of RFC 4648 ('+', '/'), with the padding
// that standard requires (PDF export, files the page reads and writes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumora
