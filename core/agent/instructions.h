// The writing instructions every chat thread carries.
#pragma once

#include <string_view>

namespace lumora::agent {

// Nine one-line paragraphs separated by an empty line, ending in a line feed.
extern const std::string_view kWritingInstructions;

}  // namespace lumora::agent
