/*
 * Turns one raise into three kinds of wake-up: a readable eventfd, a condition variable and the
 * subscribers' callbacks. All three happen under mutex_, which subscribing and unsubscribing also
 * take, so a callback is either removed before the raise reaches it or has finished before its
 * removal returns. A subscription keeps a plain pointer to the signal, so the signal must outlive
 * it.
 */
#include "core/runtime/shutdown_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace lumora::runtime {

ShutdownSignal::ShutdownSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

ShutdownSignal::~ShutdownSignal() { ::close(fd_); }

void ShutdownSignal::raise() {
  std::lock_guard lock(mutex_);
  // Set under mutex_ so that a waiter cannot test the flag, miss the notify and then sleep; a
  // second raise stops here.
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  // The counter is written once and never read, so the fd stays readable for
  // every poller that comes later.
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  cv_.notify_all();
  for (auto& [id, wake] : subscribers_) wake();
}

bool ShutdownSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return raised(); });
}

void ShutdownSignal::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return raised(); });
}

ShutdownSignal::Subscription ShutdownSignal::subscribe(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  subscribers_.emplace(id, std::move(wake));
  return Subscription(this, id);
}

// Blocks while raise() runs the callbacks, so a callback that drops a subscription would deadlock.
void ShutdownSignal::unsubscribe(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

ShutdownSignal::Subscription::Subscription(Subscription&& other) noexcept
    : signal_(other.signal_), id_(other.id_) {
  other.signal_ = nullptr;
}

ShutdownSignal::Subscription& ShutdownSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    if (signal_) signal_->unsubscribe(id_);
    signal_ = other.signal_;
    id_ = other.id_;
    other.signal_ = nullptr;
  }
  return *this;
}

ShutdownSignal::Subscription::~Subscription() {
  if (signal_) signal_->unsubscribe(id_);
}

}  // namespace lumora::runtime
