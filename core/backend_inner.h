// The shared state behind a `Backend`: the configuration, the host's sink,
// the core's shared locks, the lifecycle and the subsystems' own states.
// Private to the backend (and its tests): subsystems reach their state through
// `Backend::state`, never through this record.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/base/fd.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/idle_notifier.h"
#include "core/runtime/poison_mutex.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora {

struct Inner {
  BackendConfig config;
  // The exclusive lock on the data folder (flock on its lock file), held
  // until shutdown ends or the backend goes away.
  Fd data_folder_lock;
  EventSink events;
  // The project registry lock: guards no data, serialises registry and file writes.
  runtime::PoisonMutex<> projects;
  // Serialises the locked project-service operations and the agent's turn start.
  runtime::FifoLock service_lock;
  runtime::PoisonMutex<Lifecycle> lifecycle;
  runtime::IdleNotifier idle;
  runtime::ShutdownSignal shutdown_signal;
  runtime::FifoLock shutdown_lock;

  // Each subsystem's state, by type, and the steps of shutdown in the order
  // they were installed.
  std::mutex installed_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::pair<std::string, Backend::ShutdownStep>> shutdown_steps;
};

// The record behind a handle, for the backend's own code and its tests.
Inner& backend_inner(const Backend& backend);

}  // namespace lumora
