// The commands of the scientific skills: the catalogue, the installation and
// the management of installed skills.
#pragma once

#include "core/dispatch/dispatch.h"

namespace lumora::dispatch {

void register_skills_commands(CommandTable& table);

}  // namespace lumora::dispatch
