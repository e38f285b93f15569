// The templates subsystem's state, one per backend: the lock that runs
// previews one at a time, and the version lines of the TeX programs.
#pragma once

#include <map>
#include <string>

#include "core/runtime/fifo_lock.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::templates {

struct TemplatesState {
  // Held for the whole of one preview; waiters are served in arrival order.
  runtime::FifoLock preview_lock;
  // A program's identity (path, device, inode, size, modification time) ->
  // the first line of its "--version". A new build of the program is a new
  // file, so an upgrade still changes the identity of a preview.
  runtime::PoisonMutex<std::map<std::string, std::string>> version_lines;
};

}  // namespace lumora::templates
