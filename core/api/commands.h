// Each subsystem registers its commands into the core's table.
#pragma once

#include "core/dispatch/dispatch.h"

namespace lumora::dispatch {

void register_registry_commands(CommandTable& table);
void register_project_files_commands(CommandTable& table);

}  // namespace lumora::dispatch
