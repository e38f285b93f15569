/*
 * Reads the text of template.json into a Metadata, stopping at the first fault, and offers two
 * small text tests that the library applies to the result. parse_metadata() checks shape and types
 * only; whether a category is known, a name is visible or a main file exists is left to its
 * caller. The error texts are built by type_name() and mistyped() and carry no prefix.
 */
#include "core/templates/metadata.h"

#include <array>
#include <cstdint>

#include "core/base/json.h"
#include "core/base/strict_json.h"

namespace lumora::templates {
namespace {

// Serves only the error message for unknown keys. The matching is done by the comparisons in
// parse_metadata(), so a new key has to be added in both places.
constexpr std::array<std::string_view, 5> kKeys = {"name", "description", "category", "tags", "mainFile"};
// Deeper than any valid metadata can be; stops a hostile file early.
constexpr int kMaxDepth = 64;

// Words for the value found, with the value itself for scalars: the number 3 under "tags" ends up
// as "invalid type: integer `3`, expected a sequence for `tags`".
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error mistyped(std::string_view key, const Json& value, std::string_view expected) {
  return fail("invalid type: " + type_name(value) + ", expected " + std::string(expected) + " for `" +
              std::string(key) + "`");
}

Result<std::optional<std::string>> optional_text(std::string_view key, const Json& value) {
  // Null gives the same empty optional as a key left out, while an empty string remains a value
  // that was set.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return mistyped(key, value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

}  // namespace

Result<Metadata> parse_metadata(std::string_view bytes) {
  LUMORA_ASSIGN_OR_RETURN(const Json value, parse_strict_json(bytes, StrictJson{.max_depth = kMaxDepth}));
  if (!value.is_object()) return fail("invalid type: " + type_name(value) + ", expected struct Metadata");

  Metadata metadata;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& field = it.value();
    if (key == "name") {
      LUMORA_ASSIGN_OR_RETURN(metadata.name, optional_text(key, field));
    } else if (key == "description") {
      LUMORA_ASSIGN_OR_RETURN(metadata.description, optional_text(key, field));
    } else if (key == "category") {
      LUMORA_ASSIGN_OR_RETURN(metadata.category, optional_text(key, field));
    } else if (key == "mainFile") {
      LUMORA_ASSIGN_OR_RETURN(metadata.main_file, optional_text(key, field));
    } else if (key == "tags") {
      if (!field.is_array()) return mistyped(key, field, "a sequence");
      std::vector<std::string> tags;
      for (const Json& tag : field) {
        // One element of another type refuses the whole file: ["a", 1] fails on the integer 1.
        if (!tag.is_string()) return mistyped(key, tag, "a string");
        tags.push_back(tag.get<std::string>());
      }
      metadata.tags = std::move(tags);
    } else {
      std::string known;
      for (std::string_view name : kKeys) known += std::string(known.empty() ? "" : ", ") + "`" + std::string(name) + "`";
      return fail("unknown field `" + key + "`, expected one of " + known);
    }
  }
  return metadata;
}

// snapshot() falls back to "starter" when no category is given, so that name must stay in this
// list.
bool known_category(std::string_view category) {
  return category == "starter" || category == "academic" || category == "creative" || category == "professional";
}

// Expects valid UTF-8 and decodes it without checking. Empty text gives false. A zero-width space
// (U+200B) is not in the white space list and so counts as visible.
bool has_visible_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = byte;
    std::size_t length = 1;
    // The lead byte gives the length, tested from the longest down, and its low bits start the
    // code point. For E2 80 83 the value goes 0x02, 0x80, 0x2003, which is an em space.
    if (byte >= 0xF0) {
      length = 4, cp = byte & 0x07;
    } else if (byte >= 0xE0) {
      length = 3, cp = byte & 0x0F;
    } else if (byte >= 0xC0) {
      length = 2, cp = byte & 0x1F;
    }
    // The bound on i + k keeps a sequence cut off at the end from reading past the text; `i` may
    // then pass the size, which ends the outer loop.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    // Unicode's White_Space property.
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (!space) return true;
  }
  return false;
}

}  // namespace lumora::templates
