// A mutex guarding no data whose waiters are served strictly in arrival
// order. It stands in for an async mutex in our thread-based runtime: the
// service, shutdown and template-preview locks, which callers hold across
// long work and may give up on when shutdown begins.
#pragma once

#include <cstddef>

#include "core/runtime/fair_permits.h"

namespace lumora::runtime {

class ShutdownSignal;

class FifoLock {
 public:
  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  void lock() { queue_.acquire(nullptr); }
  // Succeeds only when free and nobody waits (no barging past the queue).
  bool try_lock() { return queue_.try_acquire(); }
  void unlock() { queue_.release(); }
  // False, without the lock, once `shutdown` is raised while waiting (or
  // before, when the lock is not free at once).
  bool lock_or_shutdown(const ShutdownSignal& shutdown) { return queue_.acquire(&shutdown); }
  // Threads queued for the lock now (for tests and diagnostics).
  std::size_t waiting() const { return queue_.waiting(); }

 private:
  FairPermits queue_{1};
};

}  // namespace lumora::runtime
