/*
 * Works on UTF-8 text one scalar value at a time. `lower_unicode` and `trim_unicode` read scalars
 * with `decode_at`, which trusts the lead byte for the length, so their input must be valid UTF-8.
 * `first_scalars` decodes nothing and only steps over continuation bytes.
 */
#include "core/base/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace lumora {
namespace {

// Continuation bytes have the top bits 10, which no lead byte or ASCII byte has.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the scalar that starts at text[i] (the text is valid UTF-8).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  // No bounds check: a sequence cut off at the end of the text would be read past its end.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  // The lead byte's marker bits are masked off and each continuation byte adds six bits: C3 89
  // gives 3 << 6 | 9 = 0xC9, "É".
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    return (char32_t(c & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0) {
    length = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  length = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
         (byte(3) & 0x3F);
}

// glibc's built-in C.UTF-8 carries the Unicode case tables; the user's
// locale may not (and a Turkish one would lower "I" differently).
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process. It is null if the locale
  // cannot be had, and `lower_unicode` then leaves letters beyond ASCII as they are.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

// Each branch takes the shortest form that fits: U+00A0 is below 0x800 and becomes C2 A0. The
// value is not checked, so the caller must pass a real scalar value.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lower_unicode(std::string_view text) {
  const locale_t locale = unicode_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, i, length);
    // ASCII is lowered by arithmetic, without the locale. U+0130 needs its own branch because
    // `towlower_l` returns a single character and its lower case here is two.
    if (c < 0x80) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    else if (c == 0x130) out += "i\xCC\x87";  // İ lowers to i with a combining dot above
    else append_utf8(locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)) : c, out);
    i += length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_at(text, start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  // Text that is all white space has `start` at its end by now, so this loop does not run and the
  // result is empty.
  while (end > start) {
    // Steps back from the last byte to the lead byte of its scalar. For "a" followed by C2 A0,
    // `begin` goes from 2 to 1, U+00A0 is decoded there and `end` drops to 1.
    std::size_t begin = end - 1;
    while (begin > start && continuation(static_cast<unsigned char>(text[begin]))) --begin;
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_at(text, begin, length))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    // Passes the lead byte, then its continuation bytes, so the cut never splits a scalar: one
    // scalar of C3 A9 61 is the first two bytes.
    ++i;
    while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
  }
  return text.substr(0, i);
}

}  // namespace lumora
