#pragma once

#include "core/dispatch/seam.h"

namespace lumora::history {

// Adds the document history to the core: the "history_" operations of the
// project service (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::history
