// Reading the small typed records of this subsystem from parsed JSON, with
// the reader's own words: "missing field `main`", "invalid type: integer
// `3`, expected a string".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::visual {

std::string json_type_name(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
Result<std::string> string_member(const Json& object, std::string_view key);
// Missing or null reads as nothing.
Result<std::optional<std::string>> optional_string_member(const Json& object, std::string_view key);

}  // namespace lumora::visual
