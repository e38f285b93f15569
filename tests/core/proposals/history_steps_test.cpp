// The history steps of agent work: every outcome announced, failures kept as
// the history's warning, the baseline with a pending legacy review taken
// back out, and acceptance intents settled once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/setup.h"
#include "core/history/state.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/ids.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;

class HistorySteps : public ProposalTest {
 protected:
  // Returns nullopt both when the latest event carries no warning and when there was no event at
  // all; only the failed expectation tells the second case apart. It reads the last event alone,
  // so call it right after the step under test.
  std::optional<std::string> last_warning() {
    auto events = events_named("project-history");
    EXPECT_FALSE(events.empty());
    return events.empty() ? std::nullopt : lumora::testing::history_warning(events.back());
  }
  // Builds the intent as raw JSON text, because `byte_map_text` already yields JSON that has to go
  // in unquoted. The ids are pasted in without escaping, so they must hold no quotes or
  // backslashes. `implicit` decides whether settling may act on the intent.
  void write_intent(const Review& review, const std::vector<std::string>& paths, bool implicit) {
    std::string text = R"({"review":{"projectId":")" + review.project_id + R"(","active":false,"historyId":")" +
                       review.history_id + R"(","before":)" + byte_map_text(review.before, 0) +
                       R"(,"after":)" + byte_map_text(review.after, 0) + R"(},"paths":)" + Json(paths).dump() +
                       R"(,"implicit":)" + (implicit ? "true" : "false") + "}";
    sandbox.write_file("data/history-accept-" + project_id + ".json", text);
  }
  fs::path intent_file() { return sandbox.path("data/history-accept-" + project_id + ".json"); }
};

TEST_F(HistorySteps, EveryOutcomeIsAnnouncedAndFailuresAreKept) {
  // Sets the history up first, since the stored warning is read back from its state below.
  ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
  history_result(*backend, project_id, Status{});
  EXPECT_EQ(last_warning(), std::nullopt);
  history_result(*backend, project_id, fail("History paused"));
  EXPECT_EQ(last_warning(), "History paused");
  EXPECT_EQ(history::state(root)->warning, "History paused");
  // An unknown project still hears the outcome; nothing is stored.
  const std::string unknown = "0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111";
  // The id is well formed but belongs to no project, so only the event can be checked here, not a
  // stored warning.
  history_result(*backend, unknown, fail("lost"));
  auto events = events_named("project-history");
  EXPECT_EQ(events.back().payload.at("projectId"), unknown);
}

TEST_F(HistorySteps, BeforeATurnTheHistoryIsSetUpFromTheIsolatedDocument) {
  // Must stay out of the first commit: the isolated document leaves it behind, and looking it up
  // in HEAD has to fail.
  write(".env", "SECRET=1\n");
  ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
  EXPECT_EQ(git_ok({"log", "--format=%s"}), "docs(history): initial document");
  EXPECT_EQ(show("HEAD:intro.tex"), read("intro.tex"));
  EXPECT_FALSE(git({"show", "HEAD:.env"}).ok);
  // The history already exists by now, so this shows that isolation is checked before every turn
  // and not just at the first set-up. The link leads out of the project, which makes the whole
  // step fail.
  fs::create_symlink("/etc/hostname", root / "host");
  EXPECT_THAT(history_before_turn(*backend, project_id).error(),
              ::testing::StartsWith(projects::kCannotIsolateSymlink));
}

TEST_F(HistorySteps, TheBaselineTakesAPendingReviewBackOut) {
  // With no review stored, the baseline is simply what is on disk.
  auto plain = history_baseline(*backend, project_id);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->at("intro.tex"), read("intro.tex"));

  // A review that created one file and changed another; the file on disk
  // has changed again since.
  write("created.tex", "by the agent\n");
  // Differs from both sides of the review, so the expected "before the agent" text can only come
  // from the review's `before` map, not from the disk.
  write("intro.tex", "changed again by the user\n");
  Review review;
  review.project_id = project_id;
  review.before = {{"intro.tex", "before the agent\n"}};
  // `created.tex` is in `after` but not in `before`, which marks it as created by the review: the
  // baseline drops it, although it is on disk. `main.tex` is in neither map and keeps its disk
  // content.
  review.after = {{"intro.tex", "by the agent\n"}, {"created.tex", "by the agent\n"}};
  ASSERT_TRUE(save(*review_path(*backend, project_id), review).ok());
  auto baseline = history_baseline(*backend, project_id);
  ASSERT_TRUE(baseline.ok()) << baseline.error();
  EXPECT_FALSE(baseline->contains("created.tex"));
  EXPECT_EQ(baseline->at("intro.tex"), "before the agent\n");
  EXPECT_EQ(baseline->at("main.tex"), read("main.tex"));

  // With an earlier review nested, only the earlier one counts.
  Review outer;
  outer.project_id = project_id;
  // A marker that must not surface: if the outer review were taken back too, `main.tex` would read
  // "ignored" in the baseline.
  outer.before = {{"main.tex", "ignored\n"}};
  outer.previous = std::make_unique<Review>(review);
  ASSERT_TRUE(save(*review_path(*backend, project_id), outer).ok());
  baseline = history_baseline(*backend, project_id);
  ASSERT_TRUE(baseline.ok());
  EXPECT_EQ(baseline->at("main.tex"), read("main.tex"));
  EXPECT_EQ(baseline->at("intro.tex"), "before the agent\n");
}

TEST_F(HistorySteps, AnImplicitIntentIsRecordedOnceAndRemoved) {
  ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
  Review review;
  review.project_id = project_id;
  review.history_id = "turn-review";
  review.before = {{"intro.tex", read("intro.tex")}};
  review.after = {{"intro.tex", "kept by the user\n"}};
  write("intro.tex", "kept by the user\n");
  // The acceptance id is derived from the review and the accepted paths, and the commit carries it
  // in a trailer. Counting commits with that trailer shows whether the acceptance was recorded,
  // and how often.
  const std::string id = acceptance_id(review, {"intro.tex"});

  // An explicit intent, or none, is left alone.
  EXPECT_TRUE(settle_implicit_history(*backend, project_id).ok());
  // Settling succeeds without touching an explicit intent: the file stays and no commit appears.
  write_intent(review, {"intro.tex"}, false);
  EXPECT_TRUE(settle_implicit_history(*backend, project_id).ok());
  EXPECT_TRUE(fs::exists(intent_file()));
  EXPECT_EQ(commits_with_trailer(id), 0);

  // Overwrites the same file with only the flag changed, so the commit and the removal that follow
  // are due to `implicit` alone.
  write_intent(review, {"intro.tex"}, true);
  ASSERT_TRUE(settle_implicit_history(*backend, project_id).ok());
  EXPECT_FALSE(fs::exists(intent_file()));
  EXPECT_EQ(commits_with_trailer(id), 1);
  EXPECT_EQ(show("HEAD:intro.tex"), "kept by the user\n");
  EXPECT_EQ(last_warning(), std::nullopt);
  // Recording the same acceptance again records nothing new.
  ASSERT_TRUE(record_acceptance(*backend, project_id, review, {"intro.tex"}).ok());
  // Still one commit: the second recording has the same review and paths, hence the same id.
  EXPECT_EQ(commits_with_trailer(id), 1);

  // A damaged intent stays for the next attempt.
  sandbox.write_file("data/history-accept-" + project_id + ".json", "{not json");
  // Settling reports the parse failure and keeps the file rather than dropping an acceptance it
  // could not read.
  EXPECT_FALSE(settle_implicit_history(*backend, project_id).ok());
  EXPECT_TRUE(fs::exists(intent_file()));
}

TEST_F(HistorySteps, FileNamesAreMadeFromCanonicalIdsOnly) {
  EXPECT_EQ(*review_path(*backend, project_id), sandbox.path("data/review-" + project_id + ".json"));
  EXPECT_EQ(*intent_path(*backend, project_id), sandbox.path("data/history-accept-" + project_id + ".json"));
  // A path that climbs out of the data folder, a UUID in upper case and a plain word. The
  // upper-case one is refused too, so one project cannot end up with two file names that differ
  // only in case.
  for (std::string bad : {std::string("../../escape"), std::string("0B3F4F38-8A0E-4C55-9A52-54A1A0C3B111"),
                          std::string("x")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(review_path(*backend, bad).error(), kInvalidProjectId);
    EXPECT_EQ(intent_path(*backend, bad).error(), kInvalidProjectId);
    // The lock check validates the id as well, and gives the same error as the two path functions.
    EXPECT_EQ(assert_unlocked(*backend, bad).error(), kInvalidProjectId);
  }
}

}  // namespace
}  // namespace lumora::proposals
