// The commands of the agent bridge.
#pragma once

#include "core/dispatch/dispatch.h"

namespace lumora::dispatch {

void register_agent_commands(CommandTable& table);

}  // namespace lumora::dispatch
