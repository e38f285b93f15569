// A legacy review reaches the visual builds through the hooks this subsystem
// installs: an undo captures the reviewed side again, the report builds it
// and records "ready", and the clean-up deletes what no review names.
#include <functional>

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

// The reviewed side is captured with the policy the review's sides and the
// report's staleness test use, at a turn's end, an undo and a refresh. A project that policy sees differently from
// an agent workspace's (a PDF beside its source, a hidden folder, a link)
// must not read as "Project files changed outside this review." or
// "Cannot isolate symbolic link" for ever after a turn end, a refresh or an
// undo.
TEST_F(VisualTest, ALayoutAWorkspaceWouldSeeDifferentlyStaysReportable) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"a compiled PDF beside its source", [&] { write("main.pdf", "%PDF-1.5 compiled by the user\n"); },
       [&] { fs::remove(root / "main.pdf"); }},
      {"a hidden folder", [&] { write(".vscode/settings.json", "{}\n"); }, [&] { fs::remove_all(root / ".vscode"); }},
      {"a link", [&] { fs::create_symlink("intro.tex", root / "again.tex"); }, [&] { fs::remove(root / "again.tex"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    write("intro.tex", "Intro before the agent.\n");
    const std::string before = capture_project();
    const projects::Snapshot original = *projects::snapshot(root);
    write("intro.tex", "Intro after the agent.\n");
    write("new.tex", "A section the agent wrote.\n");
    const projects::Snapshot changed = *projects::snapshot(root);

    // The turn's end captures the reviewed side.
    proposals::Review review;
    review.project_id = project_id;
    review.active = true;
    review.before = original;
    review.visual =
        Json::parse(record_json(VisualReview{"gen-1", "main.tex", "preparing", before, std::nullopt, std::nullopt}).dump());
    ASSERT_TRUE(proposals::save(review_file(), review).ok());
    auto finished = proposals::finish_review(*backend, project_id);
    ASSERT_TRUE(finished.ok()) << finished.error();
    proposals::await_review_tasks(*backend);
    auto ended = load_header(review_file());
    ASSERT_TRUE(ended.ok() && ended->visual) << ended.error();
    EXPECT_EQ(ended->visual->state, "ready") << ended->visual->error.value_or("");
    auto answer = service("visual_report");
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();

    // An undo captures it again.
    auto undone = proposals::resolve_batch_reserved(*backend, project_id, {"new.tex"}, true, std::nullopt);
    ASSERT_TRUE(undone.ok()) << undone.error();
    proposals::await_review_tasks(*backend);
    auto header = load_header(review_file());
    ASSERT_TRUE(header.ok() && header->visual) << header.error();
    EXPECT_EQ(header->visual->state, "ready") << header->visual->error.value_or("");
    EXPECT_EQ(header->visual->error, std::nullopt);
    answer = service("visual_report");
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();

    // And after a refresh.
    auto refreshed = service("review_refresh");
    ASSERT_TRUE(refreshed.ok) << refreshed.error.dump();
    proposals::await_review_tasks(*backend);
    answer = service("visual_report");
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();

    ASSERT_TRUE(proposals::remove(review_file()).ok());
    c.undo();
  }
}

}  // namespace
}  // namespace lumora::visual
