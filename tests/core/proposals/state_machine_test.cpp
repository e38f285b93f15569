// The proposal's states as one table: for a record in each state, what a
// turn start, a turn end, an application, a discard and a repair make of it
// (the state it ends in), or the refusal.
#include <gtest/gtest.h>

#include "core/proposals/merge.h"
#include "core/proposals/operations.h"
#include "core/proposals/turns.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

using testing::ProposalTest;

// Puts a record straight into the wanted state with create and save, then runs one operation on it
// by name. That way a case can begin in a state such as "applying" without the steps that lead
// there.
class StateMachine : public ProposalTest {
 protected:
  // A fatal ASSERT cannot stand in a constructor, so a failed warm-up is recorded as a failure
  // while the test body still runs.
  StateMachine() { EXPECT_TRUE(history_before_turn_ok()); }
  bool history_before_turn_ok() {
    begin("warm-up");  // sets the history up, as every turn start does
    return discard_all();
  }
  // Settles records by saving the new state directly. The discard operation would not do here,
  // since it refuses running, repairing and applying records.
  bool discard_all() {
    auto live = all(*backend, project_id);
    if (!live.ok()) return false;
    for (const Proposal& p : *live) {
      Proposal settled = p;
      settled.state = "discarded";
      if (!save(*backend, settled).ok()) return false;
    }
    return true;
  }

  // A record in `state` whose result adds one file to the document.
  Proposal fresh(const std::string& state_text) {
    // The number gives every record its own chat and its own file. A turn start finds its record
    // by chat, so a shared chat id could pick up a record left by an earlier case.
    const std::string n = std::to_string(++counter_);
    // Read anew for each record: files that earlier applied cases left in the document are then on
    // both sides, and the one new file stays the whole difference.
    const FileMap now = testing::document(root);
    FileMap next = now;
    next["case-" + n + ".tex"] = "case " + n + "\n";
    auto made = create(*backend, project_id, std::nullopt, now, next, std::nullopt);
    EXPECT_TRUE(made.ok()) << made.error();
    made->chat_id = "chat-" + n;
    made->state = state_text;
    EXPECT_TRUE(save(*backend, *made).ok());
    return *made;
  }

  // The state is read back from the store because the operation changes the stored record, not the
  // copy in `before`.
  std::string outcome(const Proposal& before, const dispatch::Answer& answer) {
    if (!answer.ok) return "refused: " + answer.error.get<std::string>();
    return reload(before).state;
  }

  // Turns every operation into one comparable string, either "refused: " with the error or the
  // resulting state. Start and end call the turn functions directly; the other three go through
  // the service as "proposal_apply" and so on.
  std::string run(const std::string& op, const Proposal& p) {
    if (op == "start") {
      auto started = begin_for_chat(*backend, project_id, std::nullopt, std::nullopt, p.chat_id);
      if (!started.ok()) return "refused: " + started.error();
      // Another id means the chat got a new record. The old one must then be unchanged, so an
      // applied record gives "not reused, stays applied".
      if (started->id != p.id) return "not reused, stays " + reload(p).state;
      return started->state;
    }
    if (op == "end") {
      auto ended = finish(*backend, p.id, false);
      if (!ended.ok()) return "refused: " + ended.error();
      return reload(p).state;
    }
    return outcome(p, service("proposal_" + op, ids(p)));
  }

  int counter_ = 0;
};

// Twelve states times five operations make sixty cases.
TEST_F(StateMachine, EveryMoveAllowedOrRefused) {
  const std::string busy = "refused: " + std::string(kBusyOrChanged);
  const std::string not_ready = "refused: " + std::string(kNotReady);
  const std::string chat_busy = "refused: " + std::string(kChatBusy);
  struct Row {
    std::string state;
    std::string start, end, apply, discard, repair;
  };
  // Ready, interrupted and conflicts can be applied or repaired, and a repair leaves the repaired
  // record as "original". Running, repairing and applying hold the chat and refuse a discard.
  const Row rows[] = {
      {"ready", "running", "ready", "applied", "discarded", "original"},
      {"running", chat_busy, "ready", not_ready, busy, not_ready},
      {"repairing", chat_busy, "ready", not_ready, busy, not_ready},
      {"interrupted", "running", "interrupted", "applied", "discarded", "original"},
      {"invalid", "running", "invalid", not_ready, "discarded", not_ready},
      {"conflicts", "running", "conflicts", "applied", "discarded", "original"},
      {"applying", chat_busy, "applying", not_ready, busy, not_ready},
      {"original", "not reused, stays original", "original", not_ready, "discarded", not_ready},
      {"applied", "not reused, stays applied", "applied", not_ready, "discarded", not_ready},
      {"discarded", "not reused, stays discarded", "discarded", not_ready, "discarded", not_ready},
      {"superseded", "not reused, stays superseded", "superseded", not_ready, "discarded", not_ready},
      {"a state of a later version", "running", "a state of a later version", not_ready, "discarded", not_ready},
  };
  for (const Row& row : rows) {
    for (const auto& [op, expected] : {std::pair<std::string, std::string>{"start", row.start},
                                       {"end", row.end},
                                       {"apply", row.apply},
                                       {"discard", row.discard},
                                       {"repair", row.repair}}) {
      SCOPED_TRACE(row.state + " / " + op);
      // Each operation gets a fresh record, so the columns of a row do not build on each other.
      EXPECT_EQ(run(op, fresh(row.state)), expected);
      // Whatever happened, turns left running are settled so the next case
      // starts from a document nobody holds.
      ASSERT_TRUE(discard_all());
    }
  }
}

}  // namespace
}  // namespace lumora::proposals
