#pragma once

#include "core/dispatch/seam.h"

namespace lumora::project_preview {

// Adds this subsystem to the core (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::project_preview
