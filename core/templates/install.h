#pragma once

#include "core/dispatch/seam.h"

namespace lumora::templates {

// The private template library: its state and the template_* commands.
void install(dispatch::Seam& seam);

}  // namespace lumora::templates
