/*
 * Packs and unpacks whole Brotli streams in memory. Compression makes one call into a buffer of
 * the largest possible size, while decompression loops until the stream ends and accepts it only
 * if all input was used and any declared size is met exactly.
 */
#include "desktop/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <memory>

namespace lumora::desktop {

std::string brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(bytes.size() + 1024);  // the bound overflowed: a huge input
  // Holds the capacity going in and the number of bytes written coming out.
  std::size_t size = out.size();
  const int ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                       reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                       reinterpret_cast<std::uint8_t*>(out.data()));
  // Empty means failure; it cannot be mistaken for a result, since even empty input compresses to
  // at least one byte.
  if (!ok) return {};
  out.resize(size);
  return out;
}

Result<std::string> brotli_decompress(std::string_view stream, std::optional<std::size_t> expected_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail(std::string(kBrotliCorrupt));

  std::string out;
  // Without a declared size this is a first guess: a 100-byte stream starts with 1424 bytes, then
  // 2848.
  out.resize(expected_size ? *expected_size : stream.size() * 4 + 1024);
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Worked out afresh on each pass, because growing the string may move its storage.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // A stream larger than its declared size is corrupt, not a reason to grow.
      if (expected_size) return fail(std::string(kBrotliCorrupt));
      out.resize(out.size() * 2);
      continue;
    }
    return fail(std::string(kBrotliCorrupt));  // error, or input ended early
  }
  if (available_in != 0) return fail(std::string(kBrotliCorrupt));  // trailing garbage
  // Catches a stream that ended properly but came out shorter than declared.
  if (expected_size && written != *expected_size) return fail(std::string(kBrotliCorrupt));
  out.resize(written);
  return out;
}

}  // namespace lumora::desktop
