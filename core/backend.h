// The one handle through which the host reaches the core. Copies are cheap and
// share one state; every task, guard and context holds a copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/events/events.h"

namespace lumora {

namespace runtime {
class WorkerPool;
class ShutdownSignal;
}  // namespace runtime

struct Inner;
class OperationGuard;

inline constexpr std::string_view kShuttingDown = "Backend is shutting down";
inline constexpr std::string_view kPathsMustBeAbsolute = "Backend paths must be absolute";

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
  static Result<Backend> with_directory_preparer(BackendConfig config, EventSink events,
                                                 DirectoryPreparer preparer);

  // Starts one operation; refused once shutdown has begun.
  Result<OperationGuard> enter() const;

  // Makes `dir` exist, asking the host to repair it (ownership under `root`)
  // when plain creation fails. Blocks for as long as the host's prompt takes.
  Status prepare_directory(const std::filesystem::path& dir, const std::filesystem::path& root) const;

  Status emit_agent(OrderedJson message) const;
  Status emit_review(const Json& payload) const;

  // Brings the core to rest; a second call waits for the first and returns.
  void shutdown() const;

  const BackendConfig& config() const;
  const EventSink& events() const;
  const runtime::ShutdownSignal& shutdown_signal() const;
  Inner& inner() const { return *inner_; }

 private:
  explicit Backend(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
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
