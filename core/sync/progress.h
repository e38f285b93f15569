// The "scrivora-sync-progress" event and the throttle of the stages that
// count work units: one event per 150 ms at most, the first at once, the
// final counters always.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/json.h"

namespace lumora::sync {

inline constexpr std::string_view kProgressEvent = "scrivora-sync-progress";

struct SyncProgress {
  std::string stage;  // "download", "pack", "extract", "upload" or "done"
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  OrderedJson to_json() const;  // {"stage", "received", "total"} in this order
};

bool operator==(const SyncProgress& a, const SyncProgress& b);

// Hands one event to every window; empty when nobody listens. Never fails.
using Emit = std::function<void(const SyncProgress&)>;

inline void emit_progress(const Emit& emit, std::string stage, std::uint64_t received, std::uint64_t total) {
  if (emit) emit(SyncProgress{std::move(stage), received, total});
}

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Raised by the page's Cancel. The transfer checks it as bytes move; packing
// and extraction between files; nothing checks it once a re-download has
// begun to move entries, which then ends as it would have.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline bool is_cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

class Throttle {
 public:
  static constexpr std::chrono::milliseconds kInterval{150};

  // The last event counts as sent a second ago, so the first one goes out at once.
  explicit Throttle(Clock clock = {});

  // Whether an event is due now; when it is, now counts as the last event.
  bool due();

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace lumora::sync
