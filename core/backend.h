// The one handle through which the host reaches the core. Copies are cheap and
// share one state; every task, guard and context holds a copy.
//
// The backend knows no subsystem. Each subsystem installs its own state into
// the backend (`install_state`, found again with `state<T>()`), its own step
// of shutdown (`add_shutdown_step`) and the hooks it fills for the modules
// below it (`add_hook`); see core/api/install.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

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

// Repairs a folder that plain creation could not make (the host asks for
// administrator rights), so that it exists and ownership under `root` is the
// user's. The host adds it as a hook; without one the creation's own error
// is the answer.
struct DirectoryPreparer {
  std::function<Status(const std::filesystem::path& dir, const std::filesystem::path& root)> prepare;
};

// The records of one kind of hook, each under the name of whoever added it.
template <class H>
class Hooks {
 public:
  void add(std::string name, H hook) {
    std::lock_guard lock(mutex_);
    for (auto& [existing, body] : entries_) {
      if (existing == name) {
        body = std::move(hook);
        return;
      }
    }
    entries_.emplace_back(std::move(name), std::move(hook));
  }
  std::vector<std::pair<std::string, H>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, H>> entries_;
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
  static Result<Backend> open(BackendConfig config, EventSink events);

  // Starts one operation; refused once shutdown has begun.
  Result<OperationGuard> enter() const;

  // Makes `dir` exist, asking the host's DirectoryPreparer to repair it
  // (ownership under `root`) when plain creation fails. Blocks for as long
  // as the host's prompt takes.
  Status prepare_directory(const std::filesystem::path& dir, const std::filesystem::path& root) const;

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

  // Upward calls. A module that needs something of a module above it, or of
  // the host, declares it as a record of functions `H` in its own header; the
  // module above adds its record from its install (the host, right after
  // opening the backend), under its own name: a name given again replaces
  // its record. The lower module reads them when it needs them: `hooks`,
  // every record in the order added; `hook`, the last one (an empty `H`
  // while nobody added one).
  template <class H>
  void add_hook(std::string name, H hook) const {
    install_state<Hooks<H>>().add(std::move(name), std::move(hook));
  }
  template <class H>
  std::vector<std::pair<std::string, H>> hooks() const {
    if (const Hooks<H>* added = find_state<Hooks<H>>()) return added->entries();
    return {};
  }
  template <class H>
  H hook() const {
    auto added = hooks<H>();
    return added.empty() ? H{} : std::move(added.back().second);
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
