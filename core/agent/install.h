#pragma once

#include "core/dispatch/seam.h"

namespace lumora::agent {

// The agent bridge's state, its shutdown step and the codex_ commands.
void install(dispatch::Seam& seam);

}  // namespace lumora::agent
