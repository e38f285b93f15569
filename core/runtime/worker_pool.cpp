#include "core/runtime/worker_pool.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

namespace lumora::runtime {

namespace {

// Which pool the current thread works for: during the destructor's drain a
// running task may still spawn follow-up work (and wait for it), so only
// spawns from outside are refused then.
thread_local const WorkerPool* current_pool = nullptr;

void report_failure(const char* what) {
  const std::string line = std::string("[runtime] task failed: ") + what + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

WorkerPool::WorkerPool(std::size_t core_threads, std::chrono::milliseconds idle_timeout)
    : core_threads_(core_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::list<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    drained_.wait(lock, [this] { return threads_.empty(); });
    finished.swap(exited_);
  }
  for (auto& thread : finished) thread.join();
}

void WorkerPool::spawn(std::function<void()> task) {
  std::list<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && current_pool != this) return;
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && threads_.size() < kMaxThreads) {
      auto self = threads_.emplace(threads_.end());
      try {
        // The worker splices `self` under the lock we hold, so it sees the
        // thread object assigned.
        *self = std::thread(&WorkerPool::work, this, self);
      } catch (const std::system_error& error) {
        threads_.erase(self);
        std::fputs((std::string("[runtime] cannot start a worker: ") + error.what() + "\n").c_str(),
                   stderr);
      }
    }
    work_ready_.notify_one();
    finished.swap(exited_);
  }
  // Exited workers only unlock and return after leaving `threads_`.
  for (auto& thread : finished) thread.join();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const auto has_work = [this] { return !queue_.empty() || stopping_; };
      bool timed_out = false;
      if (threads_.size() > core_threads_) {
        timed_out = !work_ready_.wait_for(lock, idle_timeout_, has_work);
      } else {
        work_ready_.wait(lock, has_work);
      }
      --idle_;
      if (timed_out && threads_.size() > core_threads_) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      report_failure(error.what());
    } catch (...) {
      report_failure("unknown exception");
    }
    // Whatever the task captured is released outside the lock.
    task = nullptr;
    lock.lock();
  }
  exited_.splice(exited_.end(), threads_, self);
  if (stopping_ && threads_.empty()) drained_.notify_all();
}

}  // namespace lumora::runtime
