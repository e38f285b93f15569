#pragma once

#include "core/dispatch/seam.h"

namespace lumora::uv {

// Adds this subsystem to the core (see core/dispatch/seam.h): the commands
// check_uv_status and install_uv, and the project operations
// setup_project_venv and project_venv_status.
void install(dispatch::Seam& seam);

}  // namespace lumora::uv
