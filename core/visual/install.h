/*
 * Declares the one call that wires visual builds into a backend.
 */
#pragma once

#include "core/dispatch/seam.h"

namespace lumora::visual {

void install(dispatch::Seam& seam);

}  // namespace lumora::visual
