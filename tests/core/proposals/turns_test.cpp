// Proposals through agent turns: which record a turn start takes, the
// baselines each step writes, steering and cancelling, the end of a turn,
// and the agent bridge's calls racing each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/state.h"
#include "core/projects/registry.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/lock.h"
#include "core/proposals/turns.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;

class Turns : public ProposalTest {
 protected:
  Result<Proposal> start(std::optional<std::string> thread, std::optional<std::string> chat,
                         std::optional<std::string> prompt = std::nullopt) {
    return begin_for_chat(*backend, project_id, thread, prompt, chat);
  }
  Review baseline(const Proposal& p, std::uint64_t generation) {
    Proposal at = p;
    at.generation = generation;
    auto review = snapshot(*backend, at);
    EXPECT_TRUE(review.ok()) << review.error();
    return review.ok() ? *review : Review{};
  }
};

TEST_F(Turns, WhichRecordATurnStartTakes) {
  // Neither thread nor chat: always a new record.
  auto a = start(std::nullopt, std::nullopt);
  auto b = start(std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id, b->id);
  ASSERT_TRUE(finish(*backend, a->id, false).ok());
  ASSERT_TRUE(finish(*backend, b->id, false).ok());

  // Either id is enough to find the chat's record; a new chat id is kept.
  auto by_thread = start("thread-1", std::nullopt);
  ASSERT_TRUE(by_thread.ok());
  ASSERT_TRUE(finish(*backend, by_thread->id, false).ok());
  auto again = start("thread-1", "chat-9");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->id, by_thread->id);
  EXPECT_EQ(again->chat_id, "chat-9");
  // While it runs, the chat cannot start another turn.
  EXPECT_EQ(start(std::nullopt, "chat-9").error(), kChatBusy);
  EXPECT_EQ(start("thread-1", std::nullopt).error(), kChatBusy);
}

TEST_F(Turns, AReusedRecordStartsClean) {
  auto first = start(std::nullopt, "chat", "Write the abstract");
  ASSERT_TRUE(first.ok());
  Proposal p = *first;
  p.state = "invalid";
  p.error = "Cannot isolate symbolic link: x";
  p.cancel_requested = true;
  p.turn_id = "turn-1";
  p.conflicts = {"a.tex"};
  ASSERT_TRUE(save(*backend, p).ok());
  auto next = start(std::nullopt, "chat");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->id, p.id);
  EXPECT_EQ(next->state, "running");
  EXPECT_EQ(next->error, std::nullopt);
  EXPECT_FALSE(next->cancel_requested);
  EXPECT_EQ(next->turn_id, std::nullopt);
  EXPECT_TRUE(next->conflicts.empty());
  // The subject was made by the first turn and is not made again.
  EXPECT_EQ(next->commit_subject, "docs(agent): Write the abstract");
}

TEST_F(Turns, BaselinesAndGenerationsThroughATurn) {
  // Prompts not recorded by this project's history: the subject still comes
  // from the prompt, the baseline holds none.
  auto started = start(std::nullopt, "chat", "Fix the typos");
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->generation, 1u);
  EXPECT_EQ(started->state, "running");
  EXPECT_EQ(started->commit_subject, "docs(agent): Fix the typos");
  EXPECT_TRUE(fs::exists(proposal_folder(*started) / "snapshot-0.json"));
  EXPECT_TRUE(baseline(*started, 1).history_prompts.empty());
  // Steering records nothing while the baseline holds no prompt.
  ASSERT_TRUE(steer(*backend, project_id, "unused", "ignored").ok());
  EXPECT_EQ(reload(*started).generation, 1u);

  agent_write(*started, "intro.tex", "Rewritten.\n");
  Proposal ended = finish_turn(*started);
  EXPECT_EQ(ended.generation, 2u);
  EXPECT_EQ(ended.state, "ready");
  EXPECT_EQ(baseline(ended, 2).after.at("intro.tex"), "Rewritten.\n");
  EXPECT_EQ(baseline(ended, 2).before.at("intro.tex"), "Intro line one.\nIntro line two.\nIntro line three.\n");
  EXPECT_EQ(events_named("project-review").size(), 1u);

  // A finish on a record that is not running writes and sends nothing.
  clear_events();
  ASSERT_TRUE(finish(*backend, ended.id, true).ok());
  EXPECT_EQ(reload(ended).generation, 2u);
  EXPECT_TRUE(events->snapshot().empty());
}

TEST_F(Turns, RecordedPromptsAndSteering) {
  ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
  ASSERT_TRUE(history::set_prompt(location(), true).ok());
  auto started = begin_for_chat(*backend, project_id, "thread", std::string("Shorten it"), std::string("chat"));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(baseline(*started, 1).history_prompts, std::vector<std::string>{"Shorten it"});
  ASSERT_TRUE(steer(*backend, project_id, "thread", "Keep the first line").ok());
  Proposal steered = reload(*started);
  EXPECT_EQ(steered.generation, 2u);
  EXPECT_EQ(baseline(steered, 2).history_prompts, (std::vector<std::string>{"Shorten it", "Keep the first line"}));
}

TEST_F(Turns, CancelledOrCutOffTurnsEndInterrupted) {
  auto started = start("thread", "chat");
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(cancel_thread(*backend, project_id, "thread").ok());
  EXPECT_TRUE(reload(*started).cancel_requested);
  EXPECT_EQ(reload(*started).state, "running");
  EXPECT_EQ(finish_turn(*started, false).state, "interrupted");

  auto second = start("thread", "chat");
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(finish_thread(*backend, project_id, "thread", true).ok());
  EXPECT_EQ(reload(*second).state, "interrupted");
}

TEST_F(Turns, AWorkspaceThatCannotBeCapturedEndsInvalid) {
  auto started = start(std::nullopt, "chat");
  ASSERT_TRUE(started.ok());
  fs::create_symlink("/etc/passwd", proposal_folder(*started) / "files" / "passwd");
  clear_events();
  auto ended = finish(*backend, started->id, false);
  ASSERT_FALSE(ended.ok());
  EXPECT_THAT(ended.error(), ::testing::StartsWith(projects::kCannotIsolateSymlink));
  Proposal invalid = reload(*started);
  EXPECT_EQ(invalid.state, "invalid");
  EXPECT_EQ(invalid.error, ended.error());
  EXPECT_EQ(invalid.generation, started->generation);
  EXPECT_EQ(events_named("project-review").size(), 1u);
}

TEST_F(Turns, TurnEndsMatchTheirTurn) {
  auto started = start("thread", "chat");
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(set_turn(*backend, started->id, "turn-2").ok());
  // Another turn's completion, or one without an id, leaves it running.
  ASSERT_TRUE(proposals::finish_turn(*backend, project_id, "thread", std::string("turn-1")).ok());
  EXPECT_EQ(reload(*started).state, "running");
  ASSERT_TRUE(proposals::finish_turn(*backend, project_id, "thread", std::nullopt).ok());
  EXPECT_EQ(reload(*started).state, "running");
  ASSERT_TRUE(proposals::finish_turn(*backend, project_id, "thread", std::string("turn-2")).ok());
  EXPECT_EQ(reload(*started).state, "ready");
}

TEST_F(Turns, BindNeverBringsBackAStaleCopy) {
  // The agent resumes a known thread; before the bridge binds it, the agent
  // exits and the turn is finished. The bridge's copy still says running.
  auto started = start("thread", "chat");
  ASSERT_TRUE(started.ok());
  Proposal copy = *started;
  ASSERT_TRUE(cancel_thread(*backend, project_id, "thread").ok());
  ASSERT_TRUE(finish_thread(*backend, project_id, "thread", true).ok());
  ASSERT_TRUE(bind(*backend, copy, "thread").ok());
  Proposal stored = reload(*started);
  EXPECT_EQ(stored.state, "interrupted");
  EXPECT_TRUE(stored.cancel_requested);
  EXPECT_EQ(stored.generation, started->generation + 1);
  EXPECT_EQ(copy.state, "interrupted");  // the caller's copy follows the record
}

TEST_F(Turns, RefusalsBeforeAnythingIsMade) {
  // A legacy review file holds the project.
  sandbox.write_file("data/review-" + project_id + ".json", "{}");
  EXPECT_EQ(start(std::nullopt, "chat").error(), kResolveLegacyReview);
  fs::remove(sandbox.path("data/review-" + project_id + ".json"));

  // The data directory inside the document would copy the workspaces into it.
  auto inner = projects::project_register(*backend, sandbox.root());
  ASSERT_TRUE(inner.ok());
  auto refused = begin_for_chat(*backend, inner->id, std::nullopt, std::nullopt, std::string("chat"));
  EXPECT_EQ(refused.error(), kDataInsideDocument);
  EXPECT_TRUE(all(*backend, inner->id)->empty());

  // A symbolic link in the document cannot be isolated.
  fs::create_symlink("/etc/hostname", root / "host");
  EXPECT_THAT(start(std::nullopt, "chat").error(), ::testing::StartsWith(projects::kCannotIsolateSymlink));
}

TEST_F(Turns, CleanupKeepsAWorkspaceARepairStillNeeds) {
  Proposal parent = turn({{"intro.tex", "parent\n"}});
  auto child = create(*backend, project_id, std::nullopt, {}, {}, parent.id);
  ASSERT_TRUE(child.ok());
  parent.state = "applied";
  ASSERT_TRUE(save(*backend, parent).ok());
  cleanup_resolved(*backend, parent);
  EXPECT_TRUE(fs::exists(proposal_folder(parent) / "files"));
  // A live record does nothing.
  cleanup_resolved(*backend, *child);
  EXPECT_TRUE(fs::exists(proposal_folder(*child) / "files"));
  child->state = "discarded";
  ASSERT_TRUE(save(*backend, *child).ok());
  cleanup_resolved(*backend, parent);
  EXPECT_FALSE(fs::exists(proposal_folder(parent) / "files"));
  EXPECT_TRUE(fs::exists(proposal_folder(parent) / "state.json"));
  EXPECT_TRUE(fs::exists(proposal_folder(parent) / "snapshot-2.json"));
}

}  // namespace
}  // namespace lumora::proposals
