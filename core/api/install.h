// Every subsystem of the core, installed in one place.
#pragma once

#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/seam.h"

namespace lumora {

// Installs each subsystem of the core into the seam's backend and command
// table, in order: a subsystem after those it builds on. Installing twice
// into the same backend changes nothing.
void install_core(dispatch::Seam& seam);

// A command table holding every command of the core, with every subsystem
// installed into `backend`: what the desktop host and the headless harness
// dispatch through.
dispatch::CommandTable core_commands(const Backend& backend);

}  // namespace lumora
