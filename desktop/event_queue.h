// Events on their way to the GTK main thread. An agent streams its answer as
// thousands of small "…/delta" messages; posted one main-loop task each, a
// busy page fell ever further behind the agent with no bound on what waited.
// Here the events wait in one queue drained by one task at a time, and an
// agent delta still waiting takes in the next delta of the same item, so the
// main thread gets at most one task however fast events come.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace lumora::desktop {

struct QueuedEvent {
  std::string name;
  OrderedJson payload;
};

// Joins `later` into `earlier` when both are agent deltas ("codex-event"
// notifications whose method ends in "/delta") of the same method and item,
// alike in every parameter but their text: the text is appended. Returns
// whether it did.
bool join_delta(QueuedEvent& earlier, const QueuedEvent& later);

class EventQueue {
 public:
  // `schedule` arranges for `take` to be called on the main thread; it is
  // called by the first push after a take, from the pushing thread.
  explicit EventQueue(std::function<void()> schedule) : schedule_(std::move(schedule)) {}

  // A delta joins a waiting delta of its item when only other deltas came
  // between them (deltas of different items may pass each other; nothing
  // else is reordered).
  void push(std::string name, OrderedJson payload);
  // Everything waiting, in order; the next push schedules again.
  std::vector<QueuedEvent> take();

 private:
  std::function<void()> schedule_;
  std::mutex mutex_;
  std::vector<QueuedEvent> waiting_;
  bool scheduled_ = false;
};

}  // namespace lumora::desktop
