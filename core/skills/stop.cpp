/*
 * Decides when a wait must end and makes the answer stick: check looks at the signal and the
 * deadline, stores the first finding in an atomic and answers from it, and sleep checks both
 * before and after its pause.
 */
#include "core/skills/stop.h"

#include <algorithm>
#include <thread>

#include "core/runtime/shutdown_signal.h"

namespace lumora::skills {

Interruption Stop::check() const {
  Interruption now = Interruption::none;
  // Shutdown is asked first, so it wins when the deadline has passed as well.
  if (shutdown_ && shutdown_->raised()) now = Interruption::shutdown;
  else if (deadline_ && Clock::now() >= *deadline_) now = Interruption::timeout;
  if (now != Interruption::none) {
    Interruption expected = Interruption::none;
    // Only a change from none succeeds, so a stored timeout is not replaced by a later shutdown.
    seen_.compare_exchange_strong(expected, now);
  }
  return seen_.load();
}

Interruption Stop::sleep(std::chrono::milliseconds duration) const {
  if (check() != Interruption::none) return seen();
  auto left = remaining();
  // With 200 ms left, a pause of 500 ms is cut to 200.
  const auto wait = left ? std::min(duration, *left) : duration;
  if (shutdown_) shutdown_->wait_for(wait);
  else std::this_thread::sleep_for(wait);
  return check();
}

std::optional<std::chrono::milliseconds> Stop::remaining() const {
  if (!deadline_) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

int Stop::shutdown_fd() const { return shutdown_ ? shutdown_->fd() : -1; }

}  // namespace lumora::skills
