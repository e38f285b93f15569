#pragma once

#include "core/dispatch/seam.h"

namespace lumora::discovery {

// Adds this subsystem to the core (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::discovery
