// A one-waiter wake-up whose notification is kept when nobody waits: the
// shutdown sequence waits on it for the operation count to reach zero, and
// the last operation to end may notify before shutdown starts waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumora::runtime {

class IdleNotifier {
 public:
  IdleNotifier() = default;
  IdleNotifier(const IdleNotifier&) = delete;
  IdleNotifier& operator=(const IdleNotifier&) = delete;

  // Wakes one waiter; with none, stores one permit (several notifications
  // without a waiter still store only one).
  void notify_one();
  // Returns at once when a permit is stored (consuming it).
  void wait();
  // As wait(), giving up after `timeout`; true when woken.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
  std::size_t waiting_ = 0;
  std::size_t wakeups_ = 0;  // handed to waiters, not yet taken
};

}  // namespace lumora::runtime
