/*
 * Prepares a project whose agent changes are on disk but still await the user's decision, as the
 * legacy review stores them. The constructor records the old state in the history, snapshots it,
 * applies the changes, snapshots again and saves a review spanning the two. Tests can then rebuild
 * that disk state, or replace the stored review or intent.
 */
#include "tests/core/proposals/legacy_fixture.h"

#include "core/base/files.h"
#include "core/projects/snapshot.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/review_storage.h"

namespace lumora::proposals::testing {

namespace fs = std::filesystem;

LegacyReviewTest::LegacyReviewTest() {
  write("chapters/old.tex", kOldFile);
  EXPECT_TRUE(history_before_turn(*backend, project_id).ok());
  original = *projects::snapshot(root);
  // Must follow the first snapshot, as it overwrites the old files; `pending_review` needs both
  // snapshots.
  reset_project();
  changed = *projects::snapshot(root);
  save_review(pending_review());
  // Tests then see only the events they cause themselves.
  clear_events();
}

Review LegacyReviewTest::pending_review() const {
  Review review;
  review.project_id = project_id;
  review.history_prompts = {"Tidy the introduction"};
  review.before = original;
  review.after = changed;
  return review;
}

void LegacyReviewTest::reset_project() {
  std::error_code ignored;
  fs::remove(review_file(), ignored);
  // The review's blobs lie beside it under the same stem: `review-<id>.json` has
  // `review-<id>.blobs`.
  fs::remove_all(fs::path(review_file()).replace_extension("blobs"), ignored);
  fs::remove_all(intent_file(), ignored);
  write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{intro}\n\\end{document}\n");
  write("intro.tex", kIntroAfter);
  write("new.tex", kNewFile);
  fs::remove(root / "chapters/old.tex", ignored);
}

void LegacyReviewTest::save_review(const Review& review) {
  auto saved = save(review_file(), review);
  EXPECT_TRUE(saved.ok()) << saved.error();
}

void LegacyReviewTest::write_intent(const AcceptanceIntent& intent) {
  auto written = atomic_private_bytes(intent_file(), acceptance_intent_text(intent));
  EXPECT_TRUE(written.ok()) << written.error();
}

fs::path LegacyReviewTest::review_file() const { return sandbox.path("data/review-" + project_id + ".json"); }

fs::path LegacyReviewTest::intent_file() const {
  return sandbox.path("data/history-accept-" + project_id + ".json");
}

}  // namespace lumora::proposals::testing
