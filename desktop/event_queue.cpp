/*
 * Events pushed from other threads gather in one list until take hands the whole batch to the main
 * thread. On the way in, push tries to append an agent delta to one that is still waiting. The
 * list and the scheduled_ flag share one mutex: the push that turns the flag on calls schedule_,
 * and take turns it off.
 */
#include "desktop/event_queue.h"

#include <string_view>
#include <utility>

namespace lumora::desktop {
namespace {

constexpr std::string_view kAgentEvent = "codex-event";

// The text of an agent delta, or null for any other event.
const OrderedJson* delta_text(const QueuedEvent& event) {
  // A payload with an "id" is not treated as a delta, so it keeps its own place in the queue.
  if (event.name != kAgentEvent || !event.payload.is_object() || event.payload.contains("id")) return nullptr;
  auto method = event.payload.find("method");
  if (method == event.payload.end() || !method->is_string() ||
      !std::string_view(method->get_ref<const std::string&>()).ends_with("/delta"))
    return nullptr;
  auto params = event.payload.find("params");
  if (params == event.payload.end() || !params->is_object()) return nullptr;
  auto delta = params->find("delta");
  if (delta == params->end() || !delta->is_string()) return nullptr;
  return &*delta;
}

}  // namespace

bool join_delta(QueuedEvent& earlier, const QueuedEvent& later) {
  if (!delta_text(earlier) || !delta_text(later)) return false;
  if (earlier.payload.size() != later.payload.size() || earlier.payload.at("method") != later.payload.at("method"))
    return false;
  OrderedJson& into = earlier.payload["params"];
  const OrderedJson& from = later.payload.at("params");
  // With equal counts, finding each key of `from` in `into` also proves that `into` has no extra
  // one.
  if (into.size() != from.size()) return false;
  for (auto it = from.begin(); it != from.end(); ++it) {
    if (it.key() == "delta") continue;
    auto same = into.find(it.key());
    if (same == into.end() || *same != it.value()) return false;
  }
  into["delta"].get_ref<std::string&>() += from.at("delta").get_ref<const std::string&>();
  return true;
}

void EventQueue::push(std::string name, OrderedJson payload) {
  QueuedEvent event{std::move(name), std::move(payload)};
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    bool joined = false;
    if (delta_text(event)) {
      // With A1 and B1 waiting, A2 joins A1 past B1; any other event in between ends the search.
      for (auto it = waiting_.rbegin(); it != waiting_.rend() && delta_text(*it); ++it) {
        if (join_delta(*it, event)) {
          joined = true;
          break;
        }
      }
    }
    if (!joined) waiting_.push_back(std::move(event));
    schedule = !std::exchange(scheduled_, true);
  }
  // Called after the lock is released, since a schedule_ that reached take on this thread would
  // deadlock.
  if (schedule) schedule_();
}

std::vector<QueuedEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  return std::exchange(waiting_, {});
}

}  // namespace lumora::desktop
