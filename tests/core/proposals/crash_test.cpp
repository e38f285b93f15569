// Durability as data. A backend process (lumora-invoke) applies a repair
// proposal and is killed at one named point of the application; a fresh
// backend then starts on the same folders. Whatever the point, the document
// must equal the journal's result with no temporary file of ours left in
// it, exactly one commit must carry the proposal's operation id, the
// proposal must be "applied" (its parent "superseded") and the project free
// again. Then the failure paths that a
// crash cannot reach: a write that fails once, and one that keeps failing.
#include <cctype>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/history/crash.h"
#include "core/history/state.h"
#include "core/projects/unlocked.h"
#include "core/proposals/application.h"
#include "core/proposals/crash.h"
#include "core/proposals/turns.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;

class Application : public ProposalTest {
 protected:
  // A proposal changing three files (one added, one edited, one deleted),
  // sent back for repair and ready as a repair proposal: its application
  // writes three files and supersedes its parent.
  void prepare() {
    write("appendix.tex", "An appendix.\n");
    parent = begin();
    agent_write(parent, "intro.tex", "Intro line one.\nIntro line two, by the agent.\nIntro line three.\n");
    agent_write(parent, "chapters/results.tex", "Results.\n");
    agent_delete(parent, "appendix.tex");
    parent = finish_turn(parent);
    expected = testing::document(root);
    expected["intro.tex"] = "Intro line one.\nIntro line two, by the agent.\nIntro line three.\n";
    expected["chapters/results.tex"] = "Results.\n";
    expected.erase("appendix.tex");
    const std::string child_id = ok("proposal_repair", ids(parent))["proposalId"];
    child = *load(*backend, child_id);
    original = testing::document(root);
  }

  std::string apply_line() const { return request("proposal_apply", ids(child)); }

  // After a fresh start: the application is complete, once.
  void expect_applied() {
    EXPECT_EQ(testing::document(root), expected);
    EXPECT_EQ(commits_with_trailer(child.id), 1);
    EXPECT_EQ(commits_with_trailer(parent.id), 0);
    EXPECT_EQ(reload(child).state, "applied");
    EXPECT_EQ(reload(child).error, std::nullopt);
    EXPECT_EQ(reload(parent).state, "superseded");
    EXPECT_FALSE(fs::exists(proposal_folder(child) / "application.json"));
    EXPECT_FALSE(fs::exists(proposal_folder(child) / "files"));
    EXPECT_FALSE(fs::exists(proposal_folder(parent) / "files"));
    EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
    auto history = history::state(root);
    ASSERT_TRUE(history.ok()) << history.error();
    EXPECT_TRUE(history->pending.empty());
    EXPECT_EQ(history->warning, std::nullopt);
    EXPECT_EQ(show("HEAD:intro.tex"), expected["intro.tex"]);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().native().find("/.git/") != std::string::npos) continue;
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    expect_clean_repository();
  }

  Proposal parent;
  Proposal child;
  FileMap expected;
  FileMap original;
};

std::vector<std::string> crash_points() {
  // Replacing intro.tex, between naming its temporary file and the rename:
  // the file left beside it must not outlive the recovery.
  std::vector<std::string> points = {std::string(kJournalWritten), std::string(kMarkedApplying),
                                     std::string(kTempNamedCrashPoint)};
  for (std::size_t n = 1; n <= 3; ++n) points.push_back(file_written_point(n));
  for (std::string_view point : history::kRecordingCrashPoints) points.emplace_back(point);
  for (std::string_view point : {kMarkedApplied, kParentSuperseded, kWorkspacesReleased, kJournalDeleted})
    points.emplace_back(point);
  return points;
}

class CrashPoint : public Application, public ::testing::WithParamInterface<std::string> {};

TEST_P(CrashPoint, ARestartCompletesTheApplicationOnce) {
  prepare();
  const auto crashed = invoke({apply_line()}, GetParam());
  ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
  EXPECT_EQ(crashed.signal, SIGKILL);
  restart();  // the start-up recovery runs before the first command
  expect_applied();
  EXPECT_EQ(ok("proposal_list"), OrderedJson::array());
}

std::string test_name(const ::testing::TestParamInfo<std::string>& point) {
  std::string name = point.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CrashPoint, ::testing::ValuesIn(crash_points()), test_name);

// A step that fails once after the journal exists (a full disk for a
// moment): the application is rolled forward at once and answers success.
class FailingOnce : public Application, public ::testing::WithParamInterface<std::string> {};

TEST_P(FailingOnce, IsRolledForwardAtOnce) {
  prepare();
  const auto applied = invoke({apply_line()}, {}, GetParam());
  ASSERT_TRUE(applied.success()) << applied.err;
  EXPECT_EQ(applied.out, "{\"ok\":true,\"value\":{\"conflicts\":[],\"historyWarning\":null}}\n");
  restart();
  expect_applied();
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingOnce,
                         ::testing::Values(std::string(kJournalWritten), std::string(kMarkedApplying),
                                           file_written_point(1), file_written_point(2)),
                         test_name);

TEST_F(Application, AWriteThatKeepsFailingPutsTheDocumentBack) {
  prepare();
  const std::string point = file_written_point(1) + std::string(kFaultAlways);
  const auto failed = invoke({apply_line()}, {}, point);
  ASSERT_TRUE(failed.success()) << failed.err;
  EXPECT_EQ(failed.out, "{\"ok\":false,\"error\":\"" + std::string(kInjectedFault) + file_written_point(1) + "\"}\n");
  restart();
  // Never half-written: the document is as it was, nothing was recorded,
  // and the proposal can be applied again.
  EXPECT_EQ(testing::document(root), original);
  EXPECT_EQ(commits_with_trailer(child.id), 0);
  EXPECT_FALSE(fs::exists(proposal_folder(child) / "application.json"));
  Proposal again = reload(child);
  EXPECT_EQ(again.state, "ready");
  EXPECT_EQ(again.error, std::string(kInjectedFault) + file_written_point(1));
  EXPECT_EQ(ok("proposal_apply", ids(again))["conflicts"], OrderedJson::array());
  expect_applied();
}

TEST_F(Application, TheJournalHoldsTheChangedPathsAloneAndStillRollsForward) {
  prepare();
  ASSERT_EQ(invoke({apply_line()}, std::string(kJournalWritten)).ending, process::Ending::signaled);
  auto journal = parse_journal(lumora::testing::read_file(proposal_folder(child) / "application.json"));
  ASSERT_TRUE(journal.ok()) << journal.error();
  ASSERT_TRUE(original.contains("main.tex"));  // unchanged, so left out
  EXPECT_EQ(journal->before, (FileMap{{"appendix.tex", original["appendix.tex"]}, {"intro.tex", original["intro.tex"]}}));
  EXPECT_EQ(journal->after, (FileMap{{"chapters/results.tex", "Results.\n"}, {"intro.tex", expected["intro.tex"]}}));
  EXPECT_EQ(journal->proposal.id, child.id);
  EXPECT_TRUE(journal->target.has_value());
  restart();
  expect_applied();
}

TEST_F(Application, AnExternalEditAfterACrashIsReportedThenRecovered) {
  prepare();
  ASSERT_EQ(invoke({apply_line()}, file_written_point(1)).ending, process::Ending::signaled);
  // appendix.tex was deleted; the user now edits intro.tex, which was not yet written.
  const std::string users = "The user's edit after the crash.\n";
  write("intro.tex", users);
  restart();
  Proposal stuck = reload(child);
  EXPECT_EQ(stuck.state, "applying");
  EXPECT_EQ(stuck.error, std::string(kExternalEdit) + "intro.tex");
  EXPECT_EQ(history::state(root)->warning, stuck.error);
  EXPECT_EQ(read("intro.tex"), users);
  EXPECT_TRUE(fs::exists(proposal_folder(child) / "application.json"));
  EXPECT_FALSE(projects::check_unlocked(*backend, project_id).ok());

  // Put back, the application completes on request.
  write("intro.tex", original["intro.tex"]);
  EXPECT_EQ(ok("proposal_recover"), OrderedJson(nullptr));
  expect_applied();
}

TEST_F(Application, AnotherBranchAfterACrashIsRefusedUntilTheUserReturns) {
  prepare();
  ASSERT_EQ(invoke({apply_line()}, std::string(kMarkedApplying)).ending, process::Ending::signaled);
  const std::string branch = git_ok({"rev-parse", "--abbrev-ref", "HEAD"});
  git_ok({"checkout", "-q", "-b", "elsewhere"});
  write("side.tex", "side\n");
  git_ok({"add", "side.tex"});
  git_ok({"commit", "-q", "-m", "user work"});
  restart();
  EXPECT_EQ(reload(child).error, std::string(kReturnToBranch));
  EXPECT_EQ(reload(child).state, "applying");

  git_ok({"checkout", "-q", branch});
  fs::remove(root / "side.tex");
  EXPECT_EQ(ok("proposal_recover"), OrderedJson(nullptr));
  expect_applied();
}

TEST_F(Application, ADiscardedProposalsJournalIsNeverReplayed) {
  // Cut off before it touched the document, on a branch the user then left:
  // the proposal is still "ready", and discarding it must stop the journal
  // from being rolled forward later.
  prepare();
  ASSERT_EQ(invoke({apply_line()}, std::string(kJournalWritten)).ending, process::Ending::signaled);
  const std::string branch = git_ok({"rev-parse", "--abbrev-ref", "HEAD"});
  git_ok({"checkout", "-q", "-b", "elsewhere"});
  restart();
  Proposal left = reload(child);
  EXPECT_EQ(left.state, "ready");
  EXPECT_EQ(left.error, std::string(kReturnToBranch));
  EXPECT_EQ(ok("proposal_discard", ids(left)), OrderedJson(nullptr));
  EXPECT_FALSE(fs::exists(proposal_folder(child) / "application.json"));
  EXPECT_TRUE(fs::exists(proposal_folder(child) / "application-abandoned.json"));

  git_ok({"checkout", "-q", branch});
  restart();
  EXPECT_EQ(testing::document(root), original);
  EXPECT_EQ(commits_with_trailer(child.id), 0);
  EXPECT_EQ(reload(child).state, "discarded");
  EXPECT_EQ(reload(parent).state, "conflicts");
}

TEST_F(Application, RecoveryOnRequestLeavesRunningTurnsAloneAndStartUpSettlesThem) {
  Proposal running = begin("chat-9");
  sandbox.write_file("data/proposals/stray.txt", "x");
  sandbox.make_dir("data/proposals/0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111");
  EXPECT_EQ(ok("proposal_recover"), OrderedJson(nullptr));
  EXPECT_EQ(reload(running).state, "running");
  restart();
  EXPECT_EQ(reload(running).state, "interrupted");
  EXPECT_EQ(reload(running).generation, running.generation + 1);
}

TEST_F(Application, AJournalWithoutTargetSkipsTheBranchCheck) {
  prepare();
  ASSERT_EQ(invoke({apply_line()}, std::string(kMarkedApplying)).ending, process::Ending::signaled);
  std::string journal = lumora::testing::read_file(proposal_folder(child) / "application.json");
  const auto at = journal.rfind("\"target\": ");
  ASSERT_NE(at, std::string::npos);
  journal = journal.substr(0, at) + "\"target\": null\n}";
  sandbox.write_file("data/proposals/" + child.id + "/application.json", journal);
  git_ok({"checkout", "-q", "-b", "elsewhere"});
  restart();
  expect_applied();
}

}  // namespace
}  // namespace lumora::proposals
