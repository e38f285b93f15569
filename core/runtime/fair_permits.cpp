#include "core/runtime/fair_permits.h"

#include "core/runtime/shutdown_signal.h"

namespace lumora::runtime {

bool FairPermits::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return false;
  --available_;
  return true;
}

bool FairPermits::acquire(const ShutdownSignal* shutdown) {
  {
    std::lock_guard lock(mutex_);
    if (available_ > 0) {
      --available_;
      return true;
    }
  }
  Waiter self;
  // Subscribed before taking our mutex: raise() holds the signal's lock while
  // it calls us, so the order is always signal lock, then ours.
  ShutdownSignal::Subscription subscription;
  if (shutdown) {
    subscription = shutdown->subscribe([this, &self] {
      std::lock_guard lock(mutex_);
      self.cv.notify_all();
    });
  }
  std::unique_lock lock(mutex_);
  if (available_ > 0) {
    --available_;
    return true;
  }
  if (shutdown && shutdown->raised()) return false;
  auto place = waiters_.insert(waiters_.end(), &self);
  self.cv.wait(lock, [&] { return self.granted || (shutdown && shutdown->raised()); });
  if (self.granted) return true;  // release() already took us off the queue
  waiters_.erase(place);
  return false;
}

void FairPermits::release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->granted = true;
  first->cv.notify_one();
}

std::size_t FairPermits::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t FairPermits::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace lumora::runtime
