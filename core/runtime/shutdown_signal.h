// The backend's shutdown flag: false from construction, raised once, never
// lowered. Threads block on it, pollers watch its eventfd, and the other
// runtime primitives subscribe to it so that their waits end when it rises.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace lumora::runtime {

class ShutdownSignal {
 public:
  // Throws std::system_error only when no eventfd can be created (descriptor
  // exhaustion at start-up), like std::thread does for threads.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Idempotent; wakes every waiter and every subscriber.
  void raise();
  bool raised() const { return raised_.load(std::memory_order_acquire); }
  // True when raised before `timeout` passed.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void wait() const;
  // Readable (POLLIN) once raised and for ever after; never read from it.
  int fd() const { return fd_; }

  // Registration of a wake-up callback; dropping it unregisters, and waits
  // for a running call of the callback to finish.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class ShutdownSignal;
    Subscription(const ShutdownSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    const ShutdownSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Calls `wake` once from `raise()` (on the raising thread, under the
  // signal's own lock, so it must not touch this signal). It is not called
  // when the signal is already raised: check raised() after subscribing.
  [[nodiscard]] Subscription subscribe(std::function<void()> wake) const;

 private:
  void unsubscribe(std::uint64_t id) const;

  std::atomic<bool> raised_{false};
  int fd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::map<std::uint64_t, std::function<void()>> subscribers_;
  mutable std::uint64_t next_id_ = 1;
};

}  // namespace lumora::runtime
