/*
 * Converts between raw bytes and padded base64 text, three bytes to four characters. Both
 * directions size the output up front and fill it by index, with whole groups in a loop and the
 * partial last group handled separately. Decoding looks characters up in a table built at compile
 * time from the encoder's alphabet, so the two cannot drift apart.
 */
#include "core/base/base64.h"

#include <array>
#include <cstdint>

namespace lumora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  // Every byte outside the alphabet stays -1, including '=', which the decoder relies on to refuse
  // misplaced padding.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left, 'M' (77): the top six bits give 19, 'T', the low two bits shifted up give 16,
    // 'Q', and the result is "TQ==".
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  if (text.empty()) return out;
  std::size_t padding = 0;
  // The text is not empty and its length is a multiple of 4, so the index size() - 2 is valid.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = text.size() - (padding ? 4 : 0);
  std::size_t o = 0;
  for (std::size_t i = 0; i < full; i += 4) {
    const int a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    // A single -1 makes the OR negative, so one test covers all four. "TQ==TWFu" fails here, as
    // its first group is read as a full one.
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>(v >> 8);
    out[o++] = static_cast<char>(v);
  }
  if (padding) {
    const std::size_t i = full;
    const int a = kTable[in[i]], b = kTable[in[i + 1]];
    if ((a | b) < 0) return std::nullopt;
    if (padding == 2) {
      // The unused low bits must be zero, as in any canonical encoding.
      if (b & 15) return std::nullopt;
      out[o++] = static_cast<char>((a << 2) | (b >> 4));
    } else {
      const int c = kTable[in[i + 2]];
      // Only the top four bits of c carry data: "TWE=" passes with c = 4, "TWF=" is refused with c
      // = 5.
      if (c < 0 || (c & 3)) return std::nullopt;
      const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
      out[o++] = static_cast<char>(v >> 16);
      out[o++] = static_cast<char>(v >> 8);
    }
  }
  return out;
}

}  // namespace lumora
