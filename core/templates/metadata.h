// "template.json", the optional metadata of a private template: one JSON
// object with the keys below, each of which may be left out or be null; any
// other key, a key given twice or a value of another type makes it invalid.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::templates {

struct Metadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> tags;  // an array of texts; null is refused
  std::optional<std::string> main_file;          // "mainFile"
};

// The metadata, or the reader's description of the fault (without prefix).
Result<Metadata> parse_metadata(std::string_view bytes);

// The four categories, compared case-sensitively.
bool known_category(std::string_view category);

// Whether the text has a character that is not Unicode white space.
bool has_visible_character(std::string_view text);

}  // namespace lumora::templates
