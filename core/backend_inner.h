// The shared state behind a `Backend`. Subsystems reach their own part of it
// through `Backend::inner()`.
#pragma once

#include "core/backend.h"
#include "core/latex/state.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/idle_notifier.h"
#include "core/runtime/poison_mutex.h"
#include "core/runtime/shutdown_signal.h"
#include "core/skills/state.h"

namespace lumora {

struct Inner {
  BackendConfig config;
  EventSink events;
  DirectoryPreparer directory_preparer;
  // The project registry lock: guards no data, serialises registry and file writes.
  runtime::PoisonMutex<> projects;
  // Serialises the locked project-service operations and the agent's turn start.
  runtime::FifoLock service_lock;
  latex::LatexCompilerState latex;
  runtime::FifoLock template_preview_lock;
  skills::SkillsState skills;
  runtime::PoisonMutex<Lifecycle> lifecycle;
  runtime::IdleNotifier idle;
  runtime::ShutdownSignal shutdown_signal;
  runtime::FifoLock shutdown_lock;
};

}  // namespace lumora
