// The seam through which a subsystem plugs into the core. Each subsystem
// folder has one install.cpp with
//
//   void install(dispatch::Seam& seam);
//
// which adds its commands to `seam.commands` with their policies, its project
// operations to services::operations(seam.backend), its state with
// `seam.backend.install_state<T>()`, its shutdown step with
// `seam.backend.add_shutdown_step(...)` and, where a module below asks
// something of it (whether it holds a project, say), its hook with
// `seam.backend.add_hook(...)`. core/api/install.cpp calls every install in
// order, before the first command.
#pragma once

#include "core/backend.h"
#include "core/dispatch/dispatch.h"

namespace lumora::dispatch {

struct Seam {
  Backend backend;
  CommandTable& commands;
};

}  // namespace lumora::dispatch
