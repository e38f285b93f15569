// Checkpoints, accepted agent changes and the acceptance transaction that
// the proposals call, and `recorded`.
#include "core/history/acceptance.h"

#include <gtest/gtest.h>

#include "core/history/restore.h"
#include "core/history/setup.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

// Each test starts from a repository in which main.tex is already recorded with the line "old", so
// changing it to "new" gives a difference of one line.
class Acceptance : public testing::HistoryTest {
 protected:
  Acceptance() {
    write("main.tex", "\\section{Intro}\nold\n");
    EXPECT_TRUE(initialize(location(), std::nullopt).ok());
  }
  // Builds the callbacks that the transaction runs. Each one notes its name in steps, which must
  // outlive the returned object, so a test can check both the order and that none ran.
  Application application(std::vector<std::string>* steps) {
    Application a;
    // Taken at the time of the call: an edit made later no longer matches it, and the transaction
    // then refuses.
    a.before = *projects::isolated_snapshot(root);
    a.write_journal = [steps] { steps->push_back("journal"); return Status(); };
    a.mark_applying = [steps] { steps->push_back("applying"); return Status(); };
    a.write_files = [this, steps] {
      steps->push_back("files");
      write("main.tex", "\\section{Intro}\nnew\n");
      // The patch may name this file too, yet it must stay out of the commit.
      write("main.pdf", "%PDF written but not committed");
      return Status();
    };
    return a;
  }
};

TEST_F(Acceptance, SubjectAndPromptsShapeTheMessage) {
  Patch accepted{{"main.tex", std::string("\\section{Intro}\nnew\n")}};
  write("main.tex", "\\section{Intro}\nnew\n");
  // The message joins the given subject, a summary of the change, the prompts divided by "---" and
  // a trailer with the operation id. The trailer is how a later call recognises the operation.
  auto recorded = accept_with_subject(location(), "proposal-1", accepted, {"P1", "P2"}, "docs(agent): write intro");
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  EXPECT_EQ(log_messages().front(),
            "docs(agent): write intro\n\nmain.tex: revise (+1/-1 lines)\nSections: Intro\nBefore: old\nAfter: new"
            "\n\nUser prompts:\nP1\n\n---\n\nP2\n\nLumora-Operation: proposal-1");
  // The same id again records nothing.
  auto again = accept_with_subject(location(), "proposal-1", accepted, {}, std::nullopt);
  ASSERT_TRUE(again.ok());
  // A repeat succeeds but holds no version. The id alone decides, although subject and prompts
  // differ from the first call.
  EXPECT_FALSE(*again);
  EXPECT_EQ(commits_with_trailer("proposal-1"), 1);
  expect_clean_repository();
}

TEST_F(Acceptance, TheTransactionRunsTheProposalStepsInOrder) {
  std::vector<std::string> steps;
  const std::string expected = *target(location());
  Patch accepted{{"main.pdf", std::string("%PDF written but not committed")},
                 {"main.tex", std::string("\\section{Intro}\nnew\n")}};
  auto result = accept_transaction(location(), expected, "proposal-2", accepted, {}, std::nullopt, application(&steps));
  ASSERT_TRUE(result.ok()) << result.error();
  // The result is nested. Refusals are read from the outer layer, as the next test does, and the
  // inner one has its own error, so both must be ok before the version inside is reached.
  ASSERT_TRUE(result->ok()) << result->error();
  EXPECT_EQ(steps, (std::vector<std::string>{"journal", "applying", "files"}));
  EXPECT_EQ((**result)->changed_files, (std::vector<std::string>{"main.tex"}));
  // Without a given subject, one is made from the section's title and the new text.
  EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), "docs(agent): revise Intro: new");
  EXPECT_TRUE(fs::exists(root / "main.pdf"));
  // ls-tree prints nothing for a path that the commit lacks, while the check above finds the file
  // on disk.
  EXPECT_EQ(git_ok({"ls-tree", "HEAD", "main.pdf"}), "");
  EXPECT_TRUE(*recorded(location(), "proposal-2"));
}

TEST_F(Acceptance, TheTransactionRefusesAMovedTargetOrAnEditedDocument) {
  std::vector<std::string> steps;
  const std::string expected = *target(location());
  // The snapshot is taken before the edit below, which is what makes the document count as
  // changed.
  Application edited = application(&steps);
  write("main.tex", "edited meanwhile");
  EXPECT_EQ(accept_transaction(location(), expected, "p", {}, {}, std::nullopt, edited).error(), kDocumentChanged);
  // Put back so that the next refusal can come only from the target.
  write("main.tex", "\\section{Intro}\nold\n");

  write("other.txt", "user commit");
  git_ok({"add", "other.txt"});
  // Moves the branch past expected. The snapshot for the next call is taken afterwards, so the
  // document itself still matches.
  git_ok({"commit", "-q", "-m", "user"});
  fs::remove(root / "other.txt");
  EXPECT_EQ(accept_transaction(location(), expected, "p", {}, {}, std::nullopt, application(&steps)).error(),
            kTargetChanged);
  git_ok({"checkout", "-q", "--detach"});
  // expected is still the outdated target here, yet the detached HEAD is what gets reported.
  EXPECT_EQ(accept_transaction(location(), expected, "p", {}, {}, std::nullopt, application(&steps)).error(),
            kDetachedHead);
  // All three refusals came before the first step, so no journal or file was written.
  EXPECT_TRUE(steps.empty());
}

TEST_F(Acceptance, RecordedCountsACommitWhoseStateWasNotSaved) {
  // Git will not update its index while this lock file exists, so the checkpoint fails and its
  // operation stays queued as pending.
  write(".git/index.lock", "busy");
  write("main.tex", "queued");
  ASSERT_FALSE(checkpoint(location(), "m").ok());
  const std::string id = state(root)->pending.front().id;
  EXPECT_FALSE(*recorded(location(), id));
  fs::remove(root / ".git" / "index.lock");

  // What a crash after the branch moved leaves: the commit carries the
  // trailer, the state still lists the operation as pending.
  const State before = *state(root);
  ASSERT_TRUE(retry(location()).ok());
  // Puts the old state back after the commit was made, so branch and state disagree as they would
  // after a crash.
  ASSERT_TRUE(save(root, before).ok());
  EXPECT_TRUE(*recorded(location(), id));
  // Recording it again settles it without a second commit.
  ASSERT_TRUE(retry(location()).ok());
  EXPECT_EQ(commits_with_trailer(id), 1);
  EXPECT_TRUE(state(root)->pending.empty());
  // An unknown id gives a plain false, not an error.
  EXPECT_FALSE(*recorded(location(), "never-queued"));
}

TEST_F(Acceptance, ACheckpointOfAnUnchangedProjectRecordsNothing) {
  auto recorded_version = checkpoint(location(), "nothing");
  ASSERT_TRUE(recorded_version.ok());
  // Success with no version inside: main.tex still equals what the fixture recorded.
  EXPECT_FALSE(*recorded_version);
}

}  // namespace
}  // namespace lumora::history
