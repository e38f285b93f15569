// The elastic pool that runs asynchronous commands and blocking work. A task
// may wait for another task it submitted: when no worker is idle a new thread
// starts at once, so such waits never starve (up to kMaxThreads threads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace lumora::runtime {

class WorkerPool {
 public:
  static constexpr std::size_t kMaxThreads = 256;

  // Threads beyond `core_threads` end after `idle_timeout` without work.
  explicit WorkerPool(std::size_t core_threads = 4,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Stops accepting work from outside, lets queued tasks (and the tasks they
  // spawn) finish, and joins every thread. Never destroy a pool from one of
  // its own tasks.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // An exception escaping `task` is written to stderr as
  // "[runtime] task failed: <what>"; the pool goes on. After the destructor
  // began, work spawned from outside the pool is dropped.
  void spawn(std::function<void()> task);

  // The future carries the task's result or its exception (a dropped task
  // gives std::future_error broken_promise).
  template <class F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }

  // Threads alive now (for tests).
  std::size_t threads() const;

 private:
  void work(std::list<std::thread>::iterator self);

  const std::size_t core_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable drained_;  // the last worker ended during stopping
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;  // running workers
  std::list<std::thread> exited_;   // finished workers not yet joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace lumora::runtime
