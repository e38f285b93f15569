/*
 * Gives a notification to a thread already waiting, counted in wakeups_, or else keeps it as one
 * permit for the next wait.
 */
#include "core/runtime/idle_notifier.h"

namespace lumora::runtime {

void IdleNotifier::notify_one() {
  std::lock_guard lock(mutex_);
  // With one waiter and one untaken wakeup, 1 > 1 fails, so a second notification becomes the
  // permit.
  if (waiting_ > wakeups_) {
    ++wakeups_;
    cv_.notify_one();
  } else {
    permit_ = true;
  }
}

void IdleNotifier::wait() {
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return;
  }
  ++waiting_;
  cv_.wait(lock, [this] { return wakeups_ > 0; });
  --wakeups_;
  --waiting_;
}

bool IdleNotifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return true;
  }
  ++waiting_;
  const bool woken = cv_.wait_for(lock, timeout, [this] { return wakeups_ > 0; });
  if (woken) --wakeups_;
  --waiting_;
  return woken;
}

}  // namespace lumora::runtime
