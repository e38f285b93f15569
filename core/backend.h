// The one handle through which the host reaches the core. Copies are cheap and
// share one state; every task, guard and context holds a copy.
//
// The backend knows no subsystem. Each subsystem installs its own state into
// the backend (`install_state`, found again with `state<T>()`) and its own
// step of shutdown (`add_shutdown_step`); see core/api/install.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/events/events.h"
#include "core/runtime/poison_mutex.h"

namespace lumora {

namespace runtime {
class WorkerPool;
class ShutdownSignal;
class FifoLock;
}  // namespace runtime

struct Inner;
class OperationGuard;

inline constexpr std::string_view kShuttingDown = "Backend is shutting down";
inline constexpr std::string_view kPathsMustBeAbsolute = "Backend paths must be absolute";
inline constexpr std::string_view kDataFolderInUse = "Another Lumora is already running on the data folder ";
// In the data folder: the lock file one backend holds, and the records of
// its running children's process groups.
inline constexpr std::string_view kDataFolderLockFile = "lumora.lock";
inline constexpr std::string_view kChildrenRecordFolder = "running-children";

struct BackendConfig {
  std::filesystem::path data_dir;
  std::filesystem::path home_dir;
  std::filesystem::path temp_dir;
};

struct Lifecycle {
  std::size_t active = 0;
  bool shutting_down = false;
  bool shut_down = false;
};

class Backend {
 public:
  // One backend owns a data folder: construction takes an exclusive lock on
  // it, refused with kDataFolderInUse and the folder while another process
  // (or another backend of this one) holds it, and kept until shutdown ends.
  // Holding it, construction ends the children a killed predecessor left
  // running (see process::end_recorded_children) before anything starts.
  static Result<Backend> with_directory_preparer(BackendConfig config, EventSink events,
                                                 DirectoryPreparer preparer);

  // Starts one operation; refused once shutdown has begun.
  Result<OperationGuard> enter() const;

  // Makes `dir` exist, asking the host to repair it (ownership under `root`)
  // when plain creation fails. Blocks for as long as the host's prompt takes.
  Status prepare_directory(const std::filesystem::path& dir, const std::filesystem::path& root) const;

  Status emit_agent(OrderedJson message) const;
  Status emit_review(const Json& payload) const;

  // Brings the core to rest: refuses new operations, raises the shutdown
  // signal, waits for running operations, then runs the subsystems' shutdown
  // steps, the last installed first. A second call waits for the first and
  // returns.
  void shutdown() const;

  const BackendConfig& config() const;
  const EventSink& events() const;
  const runtime::ShutdownSignal& shutdown_signal() const;
  // A copy of the operation count and flags, for diagnostics and tests.
  Lifecycle lifecycle() const;

  // The core's two shared locks. The service lock serialises the locked
  // project operations and whatever else must not run beside them; the
  // registry lock guards no data and serialises the registry and every write
  // to a project. Command and operation tables take them by declared policy.
  runtime::FifoLock& service_lock() const;
  runtime::PoisonMutex<>& registry_lock() const;

  // Subsystem-owned state, one object per type, made by the subsystem's
  // install and living as long as the backend. `install_state` makes it once
  // (later calls return the first); `state` finds it, and throws
  // std::logic_error when the subsystem was never installed, a programmer's
  // error that a command answers as its text.
  template <class T, class... A>
  T& install_state(A&&... args) const {
    return *static_cast<T*>(put_state(typeid(T), [&]() -> std::shared_ptr<void> {
      return std::make_shared<T>(std::forward<A>(args)...);
    }));
  }
  template <class T>
  T* find_state() const {
    return static_cast<T*>(get_state(typeid(T)));
  }
  template <class T>
  T& state() const {
    if (T* found = find_state<T>()) return *found;
    throw std::logic_error(std::string("Subsystem state not installed: ") + typeid(T).name());
  }

  // One step of shutdown, run after every operation has ended. Steps run in
  // the reverse order of their installation, so a subsystem stops before
  // those it builds on; a step given again under the same name replaces it.
  // A step gets the backend as its argument: it must not keep a copy of it.
  using ShutdownStep = std::function<void(const Backend&)>;
  void add_shutdown_step(std::string name, ShutdownStep step) const;

 private:
  friend Inner& backend_inner(const Backend&);
  explicit Backend(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  void* get_state(std::type_index type) const;
  void* put_state(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const;

  std::shared_ptr<Inner> inner_;
};

// Proof that one operation runs: counted from `enter` until destroyed.
class OperationGuard {
 public:
  explicit OperationGuard(Backend backend) : backend_(std::move(backend)) {}
  OperationGuard(OperationGuard&& other) noexcept : backend_(other.backend_), armed_(other.armed_) {
    other.armed_ = false;
  }
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  ~OperationGuard();

  const Backend& backend() const { return backend_; }

 private:
  Backend backend_;
  bool armed_ = true;
};

// A backend together with the sink one long operation reports through (bound
// to the window that started it).
struct OperationContext {
  Backend backend;
  EventSink events;
};

// The process-wide elastic pool on which asynchronous commands and blocking
// work run. It is never destroyed: tasks may hold the last backend copy.
runtime::WorkerPool& task_pool();

}  // namespace lumora
