#pragma once

#include "core/dispatch/seam.h"

namespace lumora::proposals {

// Adds agent proposals to the core: the "proposal_" operations of the
// project service, the two holders of the project lock (legacy review files
// and live proposals), and the recovery of applications cut off by a crash,
// which runs here, before the first command.
void install(dispatch::Seam& seam);

}  // namespace lumora::proposals
