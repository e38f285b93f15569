// The queue behind FifoLock and Semaphore: permits are handed to waiters in
// arrival order, and a newcomer never takes a permit while others wait, so a
// long queue cannot starve its first waiter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace lumora::runtime {

class ShutdownSignal;

class FairPermits {
 public:
  explicit FairPermits(std::size_t permits) : available_(permits) {}
  FairPermits(const FairPermits&) = delete;
  FairPermits& operator=(const FairPermits&) = delete;

  bool try_acquire();
  // Waits in line; with a signal, gives up (returning false, owning nothing)
  // once it is raised. A permit handed over at the same moment is kept.
  bool acquire(const ShutdownSignal* shutdown);
  void release();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };

  mutable std::mutex mutex_;
  // Invariant: available_ > 0 only while nobody waits; release hands the
  // permit straight to the first waiter instead of counting it.
  std::size_t available_;
  std::list<Waiter*> waiters_;
};

}  // namespace lumora::runtime
