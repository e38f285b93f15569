// A blocking mutex around a value that is marked poisoned when a holder fails
// while holding it: later holders learn that the value may be half-updated
// instead of silently trusting it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/result.h"

namespace lumora::runtime {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T = std::monostate>
class PoisonMutex {
 public:
  // Holds the mutex; poisons it when destroyed by unwinding from an exception
  // thrown after the guard was taken.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        finish();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        uncaught_ = other.uncaught_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { finish(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}

    void finish() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > uncaught_) owner_->poison();
      lock_.unlock();
      owner_ = nullptr;
    }

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Fails with kPoisonedLock (and holds nothing) when poisoned.
  Result<Guard> lock() {
    Guard guard(*this);
    if (poisoned()) return fail(std::string(kPoisonedLock));
    return Result<Guard>(std::move(guard));
  }

  Guard lock_ignoring_poison() { return Guard(*this); }

  // For a task body that caught an escaped exception while holding the lock.
  void poison() { poisoned_.store(true, std::memory_order_release); }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace lumora::runtime
