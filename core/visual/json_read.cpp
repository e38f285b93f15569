/*
 * Reads string members out of parsed JSON and words the failures. Both readers check presence
 * first and type second, and build the type message through invalid_type, which names the value
 * found with json_type_name.
 */
#include "core/visual/json_read.h"

namespace lumora::visual {

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    // dump already puts the quotes around a string, so no backticks are added.
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    default: return "integer `" + value.dump() + "`";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + json_type_name(value) + ", expected " + std::string(expected);
}

// A null member is present but no string, so it fails with "invalid type: null, expected a
// string", where optional_string_member gives an empty optional.
Result<std::string> string_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return fail("missing field `" + std::string(key) + "`");
  if (!found->is_string()) return fail(invalid_type(*found, "a string"));
  return found->get<std::string>();
}

Result<std::optional<std::string>> optional_string_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(invalid_type(*found, "a string"));
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace lumora::visual
