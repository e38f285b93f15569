// Spreading a walk over a project's folders across threads: reading a
// file's status costs a system call, and a project of ten thousand files
// spends most of a walk in them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <sched.h>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/runtime/worker_pool.h"

namespace lumora::projects {

inline constexpr std::size_t kMaxWalkThreads = 8;

// The processors this process may run on, which a container or taskset may
// hold below the machine's count, at most kMaxWalkThreads.
inline std::size_t walk_threads() {
  static const std::size_t threads = [] {
    cpu_set_t set;
    std::size_t cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
    return std::clamp<std::size_t>(cores, 1, kMaxWalkThreads);
  }();
  return threads;
}

// Runs body(i) for every i below n on up to `walk_threads()` threads, the
// caller among them: if the pool drops a helper (it is shutting down), the
// caller still does all the work.
template <class F>
void parallel_for(std::size_t n, F&& body) {
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(i);
  };
  std::vector<std::future<void>> helpers;
  const std::size_t width = std::min(n, walk_threads());
  for (std::size_t k = 1; k < width; ++k) {
    try {
      helpers.push_back(task_pool().submit(loop));
    } catch (...) {
      break;
    }
  }
  loop();
  for (auto& helper : helpers) {
    try {
      helper.get();
    } catch (...) {
      // A dropped helper did nothing; the caller's loop covered its share.
    }
  }
}

}  // namespace lumora::projects
