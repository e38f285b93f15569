// A legacy review reaches the visual builds through the hooks this subsystem
// installs: an undo captures the reviewed side again, the report builds it
// and records "ready", and the clean-up deletes what no review names.
#include <gtest/gtest.h>

#include "core/projects/snapshot.h"
#include "core/proposals/legacy_review.h"
#include "core/proposals/review_storage.h"
#include "core/visual/artifacts.h"
#include "core/visual/record.h"
#include "tests/core/visual/visual_fixture.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;
using testing::VisualTest;

TEST_F(VisualTest, AnUndoOfALegacyReviewCapturesReportsAndCleansUpThroughTheVisualBuilds) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  write("intro.tex", "Intro before the agent.\n");
  const std::string before = capture_project();
  const projects::Snapshot original = *projects::snapshot(root);
  write("intro.tex", "Intro after the agent.\n");
  write("new.tex", "A section the agent wrote.\n");
  const std::string after = capture_project();
  const projects::Snapshot changed = *projects::snapshot(root);
  // A capture no review names any more.
  write("intro.tex", "An abandoned version.\n");
  const std::string orphan = capture_project();
  write("intro.tex", "Intro after the agent.\n");
  ASSERT_TRUE(fs::exists(owner_folder(project_id) / orphan));

  proposals::Review review;
  review.project_id = project_id;
  review.before = original;
  review.after = changed;
  review.visual = Json::parse(record_json(VisualReview{"gen-1", "main.tex", "ready", before, after, std::nullopt}).dump());
  ASSERT_TRUE(proposals::save(review_file(), review).ok());
  clear_events();

  auto undone = proposals::resolve_batch_reserved(*backend, project_id, {"new.tex"}, true, std::nullopt);
  ASSERT_TRUE(undone.ok()) << undone.error();
  proposals::await_review_tasks(*backend);

  EXPECT_FALSE(fs::exists(root / "new.tex"));
  auto header = load_header(review_file());
  ASSERT_TRUE(header.ok()) << header.error();
  ASSERT_TRUE(header->visual.has_value());
  const VisualReview& stored = *header->visual;
  EXPECT_EQ(stored.state, "ready");
  EXPECT_EQ(stored.before, before);
  ASSERT_TRUE(stored.after.has_value());
  EXPECT_NE(*stored.after, after);  // the reviewed side without new.tex
  EXPECT_TRUE(whole_pdf(owner_folder(project_id) / *stored.after / "output.pdf"));
  EXPECT_EQ(compiles(), 1);
  // The report ran: its build and its event, after the undo's own.
  EXPECT_EQ(events_named("project-review").size(), 2u);

  // Clean-up: the sides the review names stay, the rest goes.
  EXPECT_TRUE(fs::exists(owner_folder(project_id) / before));
  EXPECT_FALSE(fs::exists(owner_folder(project_id) / orphan));
  EXPECT_FALSE(fs::exists(owner_folder(project_id) / after));
}

}  // namespace
}  // namespace lumora::visual
