/*
 * Turns JSON text into values and back, with the library's exceptions converted into failed
 * results, and makes arbitrary bytes presentable as text. The UTF-8 functions all walk their input
 * with utf8_sequence, advancing by its length or, where they carry on past an invalid byte, by
 * one. They differ in what they do with that byte: refuse the text, escape it or substitute it.
 */
#include "core/base/json.h"

#include <cstdio>

namespace lumora {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // `i` must be below s.size(). The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, and the
  // result is 3.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned min;
  unsigned cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; the test also keeps the loop below
  // inside `s`.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates: C0 80 decodes to 0,
  // below the minimum of 0x80 for two bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

template <class J>
Result<J> parse_as(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

template <class J>
Result<std::string> dump_as(const J& value, int indent) {
  try {
    // The strict handler throws on a string with invalid UTF-8, so bad text becomes an error
    // instead of being altered. An indent of -1 gives a single line.
    return value.dump(indent, ' ', false, J::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_as<Json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_as<OrderedJson>(text); }
Result<std::string> dump_compact(const OrderedJson& value) { return dump_as(value, -1); }
Result<std::string> dump_pretty(const OrderedJson& value) { return dump_as(value, 2); }

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Meant for display, not for reversing: the byte FF becomes the four characters \xff, while valid
// text that already contains those characters passes unchanged.
std::string escape_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string quoted_path(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (n == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u{%x}", c);
      out += escape;
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

// Counts brackets without parsing, so the depth can be checked cheaply beforehand; it does not
// validate the text. With a limit of 2, "[[]]" passes and "[[[" returns true at the third bracket.
// Brackets inside strings do not count.
bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character, whatever it is
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A stray closing bracket at depth 0 is ignored, because the unsigned depth would wrap
      // around.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

OrderedJson byte_array(std::string_view bytes) {
  OrderedJson array = OrderedJson::array();
  auto& items = array.get_ref<OrderedJson::array_t&>();
  items.reserve(bytes.size());
  // Read as unsigned char, so the byte FF becomes 255 and not -1.
  for (unsigned char byte : bytes) items.emplace_back(static_cast<std::uint64_t>(byte));
  return array;
}

OrderedJson ordered_object(std::size_t keys) {
  OrderedJson object = OrderedJson::object();
  // Reserves room without adding keys; the object is still empty when returned.
  object.get_ref<OrderedJson::object_t&>().reserve(keys);
  return object;
}

void append_byte_array(std::string& out, std::string_view bytes) {
  out += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    unsigned value = static_cast<unsigned char>(bytes[i]);
    int n = 0;
    if (value >= 100) digits[n++] = static_cast<char>('0' + value / 100);
    // Tests the whole value, not the digit, so an inner zero is kept: 207 gives 2, 0 and 7.
    if (value >= 10) digits[n++] = static_cast<char>('0' + value / 10 % 10);
    digits[n++] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(n));
  }
  out += ']';
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      // One U+FFFD for each invalid byte: a lone E2 82 at the end gives two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<std::string> path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return fail(std::string(kPathNotUtf8));
  return native;
}

// Different paths can give the same text here, so the result suits messages and not opening files.
std::string path_text_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace lumora
