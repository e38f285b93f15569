#pragma once

#include <string>

namespace lumora {

// A random UUID version 4, hyphenated lower-case text.
std::string new_uuid();

}  // namespace lumora
