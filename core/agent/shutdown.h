// The agent's part of the backend shutdown.
#pragma once

#include "core/backend.h"

namespace lumora::agent {

// Runs once no operation is left: interrupts every running turn (each write
// bounded by the interrupt limit), kills the agent's process group, settles
// every chat's proposals as interrupted and awaits the background tasks of
// every agent process started. Never fails.
void shutdown(const Backend& backend);

}  // namespace lumora::agent
