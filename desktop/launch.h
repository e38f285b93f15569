// Starting programs that must outlive the request that started them (an
// editor, the system's opener), through core/process and never a shell
// string built from their arguments.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace lumora::desktop {

// The argument vector that starts `argv` detached: in a session and process
// group of its own (so a run's group kill cannot reach it), with its standard
// streams on /dev/null. The shell text is constant; `argv` follows it as
// positional arguments, never parsed by the shell.
std::vector<std::string> detached_argv(const std::vector<std::string>& argv);

// Starts `argv` detached and returns once it was handed over. `argv[0]` must
// be a path that exists: a failed exec after the fork is no longer seen.
Status launch_detached(const std::vector<std::string>& argv);

}  // namespace lumora::desktop
