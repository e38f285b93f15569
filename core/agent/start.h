// Getting the running agent, starting it first when none runs.
#pragma once

#include <memory>

#include "core/agent/connection.h"
#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::agent {

// The running connection, or a new process: looked up, started in a process
// group of its own, its reader and error drain running, greeted with
// "initialize" and "initialized", then stored. Starts are one at a time; a
// start that fails after the process was spawned stops it.
Result<std::shared_ptr<Connection>> connection(const Backend& backend);

// The running connection, if any, without starting one.
std::shared_ptr<Connection> current_connection(const Backend& backend);

}  // namespace lumora::agent
