// When a skills download must give up waiting: the backend's shutdown, or the
// installation's deadline. Only waits look at it (connecting, receiving, the
// pauses between attempts); work that has begun runs to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::skills {

enum class Interruption { none, timeout, shutdown };

class Stop {
 public:
  using Clock = std::chrono::steady_clock;

  Stop() = default;
  Stop(const runtime::ShutdownSignal* shutdown, std::optional<Clock::time_point> deadline)
      : shutdown_(shutdown), deadline_(deadline) {}

  // Looks now, and remembers the first interruption seen.
  Interruption check() const;
  // The first interruption `check` or `sleep` saw.
  Interruption seen() const { return seen_.load(); }
  // Waits `duration`, or less when interrupted; answers `check()`.
  Interruption sleep(std::chrono::milliseconds duration) const;
  // The time left before the deadline (none without one; zero once passed).
  std::optional<std::chrono::milliseconds> remaining() const;
  // Readable once shutdown is raised, or -1 without a signal.
  int shutdown_fd() const;

 private:
  const runtime::ShutdownSignal* shutdown_ = nullptr;
  std::optional<Clock::time_point> deadline_;
  mutable std::atomic<Interruption> seen_{Interruption::none};
};

}  // namespace lumora::skills
