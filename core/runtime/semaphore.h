// A counting semaphore whose waiters are served in arrival order (the
// process-wide compile permits: previews queue for one, interactive compiles
// only try).
#pragma once

#include <cstddef>
#include <optional>

#include "core/runtime/fair_permits.h"

namespace lumora::runtime {

class ShutdownSignal;

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : queue_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Fails while the count is zero or others are already waiting.
  bool try_acquire() { return queue_.try_acquire(); }
  void acquire() { queue_.acquire(nullptr); }
  // False, owning nothing, once `shutdown` is raised while waiting.
  bool acquire_or_shutdown(const ShutdownSignal& shutdown) { return queue_.acquire(&shutdown); }
  void release() { queue_.release(); }
  std::size_t available() const { return queue_.available(); }
  // Threads queued for a permit now (for tests and diagnostics).
  std::size_t waiting() const { return queue_.waiting(); }

 private:
  FairPermits queue_;
};

// One owned permit, given back when destroyed.
class Permit {
 public:
  static std::optional<Permit> try_take(Semaphore& semaphore);
  static Permit take(Semaphore& semaphore);
  static std::optional<Permit> take_or_shutdown(Semaphore& semaphore, const ShutdownSignal& shutdown);

  Permit(Permit&& other) noexcept : semaphore_(other.semaphore_) { other.semaphore_ = nullptr; }
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { reset(); }

  // Gives the permit back early.
  void reset();

 private:
  explicit Permit(Semaphore& semaphore) : semaphore_(&semaphore) {}
  Semaphore* semaphore_;
};

inline std::optional<Permit> Permit::try_take(Semaphore& semaphore) {
  if (!semaphore.try_acquire()) return std::nullopt;
  return Permit(semaphore);
}

inline Permit Permit::take(Semaphore& semaphore) {
  semaphore.acquire();
  return Permit(semaphore);
}

inline std::optional<Permit> Permit::take_or_shutdown(Semaphore& semaphore,
                                                      const ShutdownSignal& shutdown) {
  if (!semaphore.acquire_or_shutdown(shutdown)) return std::nullopt;
  return Permit(semaphore);
}

inline Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    reset();
    semaphore_ = other.semaphore_;
    other.semaphore_ = nullptr;
  }
  return *this;
}

inline void Permit::reset() {
  if (semaphore_) {
    semaphore_->release();
    semaphore_ = nullptr;
  }
}

}  // namespace lumora::runtime
