// Unicode-aware helpers over UTF-8 text: what the ASCII helpers of text.h do
// not cover (the White_Space property, counting scalar values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Valid UTF-8 text without White_Space code points at either end.
std::string_view trim_unicode(std::string_view text);

// The longest prefix of valid UTF-8 text holding at most `count` scalar values.
std::string_view first_scalars(std::string_view text, std::size_t count);

// Appends one scalar value as UTF-8.
void append_utf8(char32_t c, std::string& out);

// Valid UTF-8 text with every letter in lower case by the Unicode tables
// ("Émile" and "émile" become one), whatever the process's locale: one
// scalar value each, but for İ, which becomes i and a combining dot above.
std::string lower_unicode(std::string_view text);

}  // namespace lumora
