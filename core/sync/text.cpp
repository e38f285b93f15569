/*
 * Text rules built on one tolerant UTF-8 decoder. Trimming works on the original bytes and
 * measures white space from each end, while folder names, id checks and counts first decode the
 * text to scalar values, so one invalid byte becomes one U+FFFD and never stops the work. URLs and
 * the authorization header go through the same trim, so stray space around pasted text doesn't
 * reach a request.
 */
#include "core/sync/text.h"


#include <chrono>
#include <vector>

#include "core/base/json.h"

namespace lumora::sync {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One scalar value at `i`, or U+FFFD for an invalid byte (one byte consumed).
char32_t decode_one(std::string_view text, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. It catches overlong forms: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t minimum = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2, value = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, value = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, value = c & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // One byte is skipped, not the whole announced length, so a valid character right after a
      // damaged lead byte is still read.
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
    value = (value << 6) | (b(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return value;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_one(text, i));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(c, out);
  return out;
}

// The White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Byte length of the white space at the start (or end) of valid UTF-8 text.
std::size_t leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = decode_one(text, next);
    if (c == kReplacement || !is_space(c)) break;
    i = next;
  }
  return i;
}

std::size_t trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over at most three continuation bytes to find where the last character starts.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t probe = start;
    const char32_t c = decode_one(text, probe);
    // The character must end exactly at the current end; otherwise the tail is broken UTF-8 and
    // stays in place.
    if (probe != end || c == kReplacement || !is_space(c)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  text.remove_prefix(leading_space(text));
  text.remove_suffix(trailing_space(text));
  return std::string(text);
}

std::string lower_unicode(std::string_view text) { return lumora::lower_unicode(encode(decode(text))); }

std::size_t scalar_count(std::string_view text) { return decode(text).size(); }

std::string normalize_base_url(std::string_view url) {
  std::string text = trim_unicode(url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Tested before the scheme is added, so that callers can still recognize an empty URL.
  if (text.empty()) return text;
  if (text.starts_with("http://") || text.starts_with("https://")) return text;
  return "https://" + text;
}

std::string auth_header(std::string_view api_key) { return "Bearer " + trim_unicode(api_key); }

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes above 0x7F give table indexes from 0 to 15: C3 becomes "%C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits, and decoded text isn't scanned again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Converted after the loop, because one character may be spread over several escapes, as in
  // "%C3%A9".
  return utf8_lossy(bytes);
}

std::string sanitize_folder_name(std::string_view name) {
  std::u32string chars = decode(name);
  for (char32_t& c : chars) {
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|' ||
        is_control(c)) {
      // Replaced before the trimming below, so "/" ends up as "-" and is not dropped as an empty
      // name.
      c = '-';
    }
  }
  const auto trim_if = [&](auto drop) {
    std::size_t first = 0;
    while (first < chars.size() && drop(chars[first])) ++first;
    std::size_t last = chars.size();
    while (last > first && drop(chars[last - 1])) --last;
    chars = chars.substr(first, last - first);
  };
  // Until nothing changes: a single pass leaves "." for ". . ." and ".."
  // for ". .. .", names that point at the destination or its parent.
  for (std::size_t before = chars.size() + 1; before != chars.size();) {
    // The start value of size plus one forces a first pass. For ". .. ." that pass drops the outer
    // dots and leaves " .. "; the second drops the spaces and then the dots, leaving nothing.
    before = chars.size();
    trim_if(is_space);
    trim_if([](char32_t c) { return c == '.'; });
  }
  if (chars.empty()) return "scrivora-project";
  // Counts scalar values, so the cut never splits a character, though the encoded name may take
  // more than 80 bytes.
  if (chars.size() > 80) chars.resize(80);
  return encode(chars);
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The part below one second, cut to whole milliseconds: 1.2349 s gives 1 * 1000 + 234.
  const auto millis = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count() / 1000000;
  return static_cast<std::int64_t>(seconds.count()) * 1000 + millis;
}

std::optional<std::string> project_id_problem(std::string_view id) {
  // Refused anywhere in the id, so "a..b" fails as well as "..".
  if (id.find("..") != std::string_view::npos) return std::string(kBadProjectId);
  // Decoded first, so that a control character of two bytes, such as U+0085, is seen as one value.
  for (char32_t c : decode(id)) {
    if (c == '/' || c == '?' || c == '#' || c == '%' || is_control(c)) return std::string(kBadProjectId);
  }
  return std::nullopt;
}

}  // namespace lumora::sync
