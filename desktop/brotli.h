// Brotli streams of the embedded asset table: written by the asset generator,
// read by the app scheme on every request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::desktop {

inline constexpr std::string_view kBrotliCorrupt = "Corrupt compressed asset";

// One Brotli stream of `bytes`; the same input and quality give the same bytes.
std::string brotli_compress(std::string_view bytes, int quality);

// Decodes one whole stream. With `expected_size` the output must have exactly
// that size; without it the output grows as needed.
Result<std::string> brotli_decompress(std::string_view stream,
                                      std::optional<std::size_t> expected_size = std::nullopt);

}  // namespace lumora::desktop
