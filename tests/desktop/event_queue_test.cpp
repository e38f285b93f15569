// The queue of events on their way to the main thread: one task scheduled
// however many events wait, and an agent's deltas joined per item without
// reordering anything else.
#include "desktop/event_queue.h"

#include <gtest/gtest.h>

namespace lumora::desktop {
namespace {

// Thread "T" and turn "u" are fixed, so two calls differ only in item, text or method; a case
// about another turn has to overwrite turnId afterwards.
OrderedJson delta(std::string item, std::string text, std::string method = "item/agentMessage/delta") {
  return OrderedJson{{"method", std::move(method)},
                     {"params", {{"threadId", "T"}, {"turnId", "u"}, {"itemId", std::move(item)}, {"delta", std::move(text)}}}};
}

// Flattens each event to its name and dumped payload, so one comparison covers count, order, names
// and contents, and a mismatch prints as readable text.
std::vector<std::string> shown(const std::vector<QueuedEvent>& events) {
  std::vector<std::string> out;
  for (const QueuedEvent& event : events) out.push_back(event.name + " " + event.payload.dump());
  return out;
}

TEST(EventQueue, OneTaskForEverythingThatWaits) {
  int scheduled = 0;
  // The callback holds a reference to the counter, which is why the counter is declared before the
  // queue.
  EventQueue queue([&] { ++scheduled; });
  queue.push("project-review", OrderedJson{{"projectId", "p"}});
  queue.push("codex-event", OrderedJson{{"method", "turn/started"}});
  EXPECT_EQ(scheduled, 1);
  EXPECT_EQ(queue.take().size(), 2u);
  // A take hands over everything and leaves the queue empty, so a second one straight after finds
  // nothing.
  EXPECT_TRUE(queue.take().empty());
  queue.push("project-review", OrderedJson{{"projectId", "p"}});
  EXPECT_EQ(scheduled, 2) << "the next event after a take schedules again";
}

TEST(EventQueue, DeltasOfOneItemJoinWhileTheyWait) {
  EventQueue queue([] {});
  // 10,000 pieces of one message become one event with the whole text.
  std::string whole;
  for (int i = 0; i < 10000; ++i) {
    // Numbered pieces give "0 1 2 ...", so a lost, doubled or swapped piece would change the
    // joined text.
    const std::string piece = std::to_string(i) + " ";
    whole += piece;
    queue.push("codex-event", delta("a", piece));
  }
  const std::vector<QueuedEvent> taken = queue.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].payload, delta("a", whole));
}

TEST(EventQueue, NothingButDeltasOfOtherItemsIsPassed) {
  EventQueue queue([] {});
  // The item's id sits in params.item.id here, not in params.itemId as in a delta, yet this event
  // must still hold back later deltas of "a".
  const OrderedJson completed{{"method", "item/completed"}, {"params", {{"threadId", "T"}, {"item", {{"id", "a"}}}}}};
  // Looks like a delta by its method ending and its itemId, but carries a top-level id.
  const OrderedJson request{{"id", 7}, {"method", "x/delta"}, {"params", {{"itemId", "a"}, {"delta", "?"}}}};
  queue.push("codex-event", delta("a", "Hel"));
  queue.push("codex-event", delta("r", "think", "item/reasoning/textDelta/delta"));
  queue.push("codex-event", delta("a", "lo"));  // passes the other item's delta
  queue.push("codex-event", completed);
  queue.push("codex-event", delta("a", "!"));  // never passes a completed item
  queue.push("project-review", OrderedJson{{"projectId", "p"}});
  queue.push("codex-event", delta("b", "x"));
  queue.push("codex-event", request);  // a request, not a delta
  queue.push("codex-event", delta("b", "y"));
  // Same thread and item as the "y" delta just before it, but turn "v", so the two must stay
  // apart.
  OrderedJson other_turn = delta("b", "z");
  other_turn["params"]["turnId"] = "v";
  queue.push("codex-event", other_turn);
  // Ten pushes give nine events: only "Hel" and "lo" join, at the place of the first. The "x" and
  // "y" of item b stay separate because the request stands between them.
  EXPECT_EQ(shown(queue.take()),
            shown({{"codex-event", delta("a", "Hello")},
                   {"codex-event", delta("r", "think", "item/reasoning/textDelta/delta")},
                   {"codex-event", completed},
                   {"codex-event", delta("a", "!")},
                   {"project-review", OrderedJson{{"projectId", "p"}}},
                   {"codex-event", delta("b", "x")},
                   {"codex-event", request},
                   {"codex-event", delta("b", "y")},
                   {"codex-event", other_turn}}));
}

}  // namespace
}  // namespace lumora::desktop
