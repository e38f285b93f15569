/*
 * Builds the progress event's record and spaces events out by the time since the last one sent.
 */
#include "core/sync/progress.h"

namespace lumora::sync {

OrderedJson SyncProgress::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["stage"] = stage;
  out["received"] = received;
  out["total"] = total;
  return out;
}

bool operator==(const SyncProgress& a, const SyncProgress& b) {
  return a.stage == b.stage && a.received == b.received && a.total == b.total;
}

Throttle::Throttle(Clock clock) : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {
  last_ = clock_() - std::chrono::seconds(1);
}

bool Throttle::due() {
  const auto now = clock_();
  // A refusal leaves last_ alone: calls at 0, 100 and 160 ms answer true, false, true.
  if (now - last_ < kInterval) return false;
  last_ = now;
  return true;
}

}  // namespace lumora::sync
