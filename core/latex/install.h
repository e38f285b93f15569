#pragma once

#include <string_view>

#include "core/dispatch/seam.h"

namespace lumora::latex {

inline constexpr std::string_view kInvalidSourceLine = "Invalid source line";

// Adds this subsystem to the core (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::latex
