#pragma once

#include "core/dispatch/seam.h"

namespace lumora::skills {

// Adds the scientific skills to the core (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::skills
