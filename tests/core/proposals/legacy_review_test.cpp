// The legacy project review: the view, keep and undo per file with their
// refusals, closing a review when a turn ends, refreshing it from disk, the
// start-up settlement of acceptance intents, the visual report scheduling
// and the discarding of a review that cannot be read. Every review here is
// written by our own writer (review_storage's `save`).
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/projects/files.h"
#include "core/projects/paths.h"
#include "core/projects/snapshot.h"
#include "core/proposals/changes.h"
#include "core/projects/unlocked.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/legacy_review.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/runtime/fifo_lock.h"
#include "tests/core/proposals/legacy_fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::kIntroAfter;
using testing::kIntroBefore;
using testing::kNewFile;
using testing::kOldFile;
using testing::LegacyReviewTest;
using ::testing::ElementsAre;

// Reduces a view to "path:kind" strings in the view's own order, so one comparison checks the
// paths, the kinds and the sorting by path together.
Json view_paths(const Json& view) {
  Json out = Json::array();
  for (const Json& change : view["changes"]) out.push_back(change["path"].get<std::string>() + ":" +
                                                          change["kind"].get<std::string>());
  return out;
}

TEST_F(LegacyReviewTest, TheViewListsPendingChangesWithTheRevision) {
  // The review stays in memory after saving because the expected revision is computed from it:
  // acceptance_id over an empty path list is the token a page hands back as `expected` when it
  // resolves changes.
  const Review review = pending_review();
  save_review(review);
  auto view = project_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view_paths(*view), Json({"chapters/old.tex:deleted", "intro.tex:modified", "new.tex:added"}));
  EXPECT_EQ((*view)["active"], false);
  EXPECT_EQ((*view)["revision"], acceptance_id(review, {}));
  // Index 1 is intro.tex, since the changes are sorted by path and chapters/old.tex comes first.
  EXPECT_EQ((*view)["changes"][1]["oldContent"], kIntroBefore);

  // An active review answers without its blobs.
  Review active = review;
  active.active = true;
  save_review(active);
  // The blobs hold the file contents of both sides. review_file() returns a copy, so
  // replace_extension turns only that copy into the .blobs folder's name. With the folder gone the
  // view can succeed only if it reads no contents.
  fs::remove_all(review_file().replace_extension("blobs"));
  view = project_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ((*view)["active"], true);
  EXPECT_EQ((*view)["changes"], Json::array());

  fs::remove(review_file());
  // Without a review file the view is a success, not an error, and it carries no "revision" key,
  // as the exact comparison shows.
  EXPECT_EQ(*project_review(*backend, project_id), Json({{"active", false}, {"changes", Json::array()}}));
}

TEST_F(LegacyReviewTest, RefusalsComeInOrderAndChangeNothing) {
  // `arrange` runs after a fresh pending review has been saved and spoils one thing. `expected` is
  // the revision the caller claims to have seen; with nullopt the revision is not compared, as the
  // successful calls further down show.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> paths;
    std::optional<std::string> expected;
    std::string error;
  };
  // The two on-disk cases break the match between the file and the review's after side. "edited on
  // disk" also selects new.tex, which is still fine, and puts it first: the whole batch must be
  // refused, with new.tex neither kept nor undone.
  const Case cases[] = {
      {"nothing selected", [] {}, {}, std::nullopt, std::string(kNoChangesSelected)},
      {"agent still working", [&] {
         // Replaces the inactive review that the loop saved just before calling arrange.
         Review active = pending_review();
         active.active = true;
         save_review(active);
       }, {"intro.tex"}, std::nullopt, std::string(kWaitForAgent)},
      {"stale revision", [] {}, {"intro.tex"}, std::string(40, '0'), std::string(kReviewChanged)},
      {"not pending", [] {}, {"main.tex"}, std::nullopt, std::string(kNoPendingChange)},
      {"edited on disk", [&] { write("intro.tex", "The user's edit.\n"); }, {"new.tex", "intro.tex"}, std::nullopt,
       std::string(kFileChangedOnDisk) + "intro.tex" + std::string(kRefreshBeforeAccepting)},
      {"re-created on disk", [&] { write("chapters/old.tex", "Back.\n"); }, {"chapters/old.tex"}, std::nullopt,
       std::string(kFileChangedOnDisk) + "chapters/old.tex" + std::string(kRefreshBeforeAccepting)},
  };
  for (bool undo : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (undo ? " (undo)" : " (keep)"));
      // Needed in each round, because an earlier arrange may have left an edited intro.tex or a
      // re-created chapters/old.tex behind.
      reset_project();
      save_review(pending_review());
      c.arrange();
      // Taken after arrange, so the comparisons below measure only what the refused call did to
      // the project and to the stored review.
      const FileMap files = testing::document(root);
      const std::string stored = lumora::testing::read_file(review_file());
      auto answer = resolve_batch_reserved(*backend, project_id, c.paths, undo, c.expected);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.error);
      // The page offers a reload on this kind, never on the text.
      EXPECT_EQ(answer.error_kind() == ErrorCode::changed_on_disk, c.error.starts_with(kFileChangedOnDisk));
      EXPECT_EQ(testing::document(root), files);
      EXPECT_EQ(lumora::testing::read_file(review_file()), stored);
      // A refusal has to come before the intent is written; an intent left here would be picked up
      // by the next settlement as an acceptance to finish.
      EXPECT_FALSE(fs::exists(intent_file()));
    }
  }
  // While a batch holds the service lock the single-path command gives up.
  reset_project();
  save_review(pending_review());
  // This same thread holds the lock, so a command that waited for it would never return. The call
  // must give up at once, and its success after the unlock shows that the refusal left the review
  // usable.
  backend->service_lock().lock();
  EXPECT_EQ(project_resolve_review(*backend, project_id, "intro.tex", false).error(), kOperationInProgress);
  backend->service_lock().unlock();
  EXPECT_TRUE(project_resolve_review(*backend, project_id, "intro.tex", false).ok());
}

TEST_F(LegacyReviewTest, KeepingRecordsOneVersionAndUnlocksAfterTheLast) {
  const Review review = pending_review();
  save_review(review);
  // Tries an ordinary write with the revision of main.tex as it is on disk now, so a stale
  // revision cannot be the cause of a refusal. main.tex is not among the pending changes: the lock
  // covers the whole project, not just the files under review.
  auto write_main = [&] {
    return projects::project_write(*backend, project_id, "main.tex", "x", projects::revision(read("main.tex")));
  };
  EXPECT_EQ(write_main().error(), projects::kProjectLocked);

  // intro.tex is named twice on purpose. The commit is then looked up under the id for the single
  // path, so duplicates must be dropped before the id is made.
  auto answer = resolve_batch_reserved(*backend, project_id, {"intro.tex", "intro.tex"}, false,
                                       acceptance_id(review, {}));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json({{"accepted", true}, {"historyWarning", nullptr}, {"projectId", project_id}}));
  EXPECT_EQ(commits_with_trailer(acceptance_id(review, {"intro.tex"})), 1);
  EXPECT_EQ(show("HEAD:intro.tex"), kIntroAfter);
  // The intent exists only between the decision and its recording; once the commit is in the
  // history it has to be gone, or start-up would settle it again.
  EXPECT_FALSE(fs::exists(intent_file()));
  EXPECT_EQ(view_paths(*project_review(*backend, project_id)), Json({"chapters/old.tex:deleted", "new.tex:added"}));
  // Two changes are still pending, so keeping one of three does not unlock the project.
  EXPECT_EQ(write_main().error(), projects::kProjectLocked);
  EXPECT_EQ(events_named("project-review").size(), 1u);

  // The single-path command answers null; the last keep removes the review.
  ASSERT_TRUE(project_resolve_review(*backend, project_id, "new.tex", false).ok());
  // This is the third and last change. Keeping it removes the review file and the blobs folder,
  // and with them the lock that write_main met twice above.
  ASSERT_TRUE(project_resolve_review(*backend, project_id, "chapters/old.tex", false).ok());
  EXPECT_FALSE(fs::exists(review_file()));
  EXPECT_FALSE(fs::exists(fs::path(review_file()).replace_extension("blobs")));
  EXPECT_EQ(*project_review(*backend, project_id), Json({{"active", false}, {"changes", Json::array()}}));
  EXPECT_TRUE(write_main().ok());
  EXPECT_EQ(show("HEAD:new.tex"), kNewFile);
  // Keeping a deletion takes the path out of HEAD, so git has nothing to show for it.
  EXPECT_FALSE(git({"show", "HEAD:chapters/old.tex"}).ok);
  expect_clean_repository();
}

TEST_F(LegacyReviewTest, UndoPutsEachFileBackOrRefusesBeforeAnyWrite) {
  // An unusual mode, set before the undo, shows that putting the old bytes back keeps the file's
  // permissions instead of giving it default ones.
  fs::permissions(root / "intro.tex", fs::perms(0640));
  save_review(pending_review());
  // One path of each kind: the deleted file is written again, the modified one gets its earlier
  // bytes and the added one is removed. As nothing stays pending, the review file goes too.
  auto undone = resolve_batch_reserved(*backend, project_id, {"chapters/old.tex", "intro.tex", "new.tex"}, true, std::nullopt);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(*undone, Json({{"accepted", false}, {"historyWarning", nullptr}, {"projectId", project_id}}));
  EXPECT_EQ(read("intro.tex"), kIntroBefore);
  EXPECT_EQ(fs::status(root / "intro.tex").permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(root / "new.tex"));
  EXPECT_EQ(read("chapters/old.tex"), kOldFile);
  EXPECT_FALSE(fs::exists(review_file()));
  // An undo is not an acceptance, so no commit may carry the id that keeping these three paths
  // would have used.
  EXPECT_EQ(commits_with_trailer(acceptance_id(pending_review(), {"chapters/old.tex", "intro.tex", "new.tex"})), 0);

  // undo_change alone: an edited file is refused before anything is written.
  reset_project();
  // This review is never saved here: undo_change gets the project root and the review directly and
  // compares the disk with the after side. The three refusals cover the ways they can differ:
  // other bytes, a file where none should be, and no file where one should be.
  Review review = pending_review();
  write("intro.tex", "Edited.\n");
  EXPECT_EQ(undo_change(root, review, "intro.tex").error(), kFileChangedSinceReview);
  EXPECT_EQ(read("intro.tex"), "Edited.\n");
  write("chapters/old.tex", "Back.\n");
  EXPECT_EQ(undo_change(root, review, "chapters/old.tex").error(), kFileChangedSinceReview);
  fs::remove(root / "new.tex");
  EXPECT_EQ(undo_change(root, review, "new.tex").error(), kFileChangedSinceReview);
}

TEST_F(LegacyReviewTest, AFailedRecordingStillKeepsAndWarns) {
  save_review(pending_review());
  // A .git the history cannot open fails the set-up, and with it the recording.
  fs::remove_all(root / ".git");
  // A plain file in place of the folder makes opening the repository fail, while the project's own
  // files stay intact.
  write(".git", "not a repository");
  // The keep itself still succeeds: intro.tex leaves the pending list, and the failure shows only
  // as text in historyWarning, which is null after a good recording.
  auto answer = resolve_batch_reserved(*backend, project_id, {"intro.tex"}, false, std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE((*answer)["historyWarning"].is_string());
  EXPECT_EQ(view_paths(*project_review(*backend, project_id)), Json({"chapters/old.tex:deleted", "new.tex:added"}));
  // Nothing holds the acceptance: the intent stays for the next settlement.
  EXPECT_TRUE(fs::exists(intent_file()));
}

TEST_F(LegacyReviewTest, FinishingAReview) {
  // `review` builds the stored review and may also change files on disk. `file_left` tells whether
  // the review file outlives finishing, and `check`, which may be empty, looks at the review as
  // loaded again afterwards.
  struct Case {
    std::string name;
    std::function<Review()> review;
    bool file_left;
    std::function<void(const Review&)> check;
  };
  const Case cases[] = {
      {"inactive: untouched", [&] { return pending_review(); }, true, {}},
      {"active, the agent changed nothing", [&] {
         Review r = pending_review();
         r.active = true;
         // The after side and the three files on disk all go back to the original, so closing
         // finds no change and removes the review.
         r.after = r.before;
         write("intro.tex", kIntroBefore);
         write("chapters/old.tex", kOldFile);
         fs::remove(root / "new.tex");
         return r;
       }, false, {}},
      {"active: the project's files become the after side", [&] {
         Review r = pending_review();
         r.active = true;
         // An active review has no settled after side yet. Clearing it shows that finishing fills
         // it from disk, including the "Newer." text that the agent's recorded changes do not
         // hold.
         r.after.clear();
         write("new.tex", "Newer.\n");
         return r;
       }, true, [&](const Review& saved) {
         EXPECT_FALSE(saved.active);
         EXPECT_EQ(saved.after.at("new.tex"), "Newer.\n");
         EXPECT_EQ(saved.after.at("intro.tex"), kIntroAfter);
         // main.tex is the same on both sides, so the closed review does not carry it.
         EXPECT_FALSE(saved.after.contains("main.tex"));
       }},
      {"active over an earlier review, nothing changed since: the earlier comes back", [&] {
         Review earlier = pending_review();
         earlier.visual = Json{{"state", "ready"}, {"main", "main.tex"}};
         Review r;
         r.project_id = project_id;
         r.active = true;
         // The snapshot is taken while the first turn's changes are on disk, so this turn starts
         // from kIntroAfter and adds nothing. With no change of its own, the review gives way to
         // `previous`.
         r.before = *projects::snapshot(root);
         r.after = r.before;
         r.previous = std::make_unique<Review>(earlier);
         return r;
       }, true, [&](const Review& saved) {
         const Review earlier = pending_review();
         // Compares the change lists, not the two file maps, because a stored side may leave out
         // files that did not change.
         EXPECT_EQ(review_change_entries(saved.before, saved.after),
                   review_change_entries(earlier.before, earlier.after));
         EXPECT_EQ((*saved.visual)["state"], "ready");
       }},
      {"active over an earlier review, changed since: earlier changes stay pending", [&] {
         Review earlier = pending_review();
         Review r;
         r.project_id = project_id;
         r.active = true;
         r.visual = Json{{"state", "ready"}, {"main", "main.tex"}};
         r.before = *projects::snapshot(root);
         r.previous = std::make_unique<Review>(earlier);
         // The only change of the second turn. The saved review must join both turns: main.tex
         // from this one, and the three paths still pending from the first.
         write("main.tex", "Main, edited by the second turn.\n");
         return r;
       }, true, [&](const Review& saved) {
         // The visual record described the project before this edit, so it is dropped.
         EXPECT_FALSE(saved.visual);
         // The second turn's snapshot held kIntroAfter here. The before side has to reach back to
         // the earlier review's original, or the first turn's edit would count as accepted without
         // anyone having decided it.
         EXPECT_EQ(saved.before.at("intro.tex"), kIntroBefore);
         EXPECT_EQ(saved.before.at("chapters/old.tex"), kOldFile);
         // The second turn's snapshot contained new.tex, yet it must be missing from the before
         // side for the file to remain pending as added.
         EXPECT_FALSE(saved.before.contains("new.tex"));
         EXPECT_EQ(saved.after.at("main.tex"), "Main, edited by the second turn.\n");
         EXPECT_FALSE(saved.previous);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_project();
    // Runs after reset_project, since several builders write to the project or take a snapshot of
    // it.
    const Review review = c.review();
    save_review(review);
    const std::string stored = lumora::testing::read_file(review_file());
    // Drops the events so far, so that the counts below belong to finish_review and its report
    // alone.
    clear_events();
    ASSERT_TRUE(finish_review(*backend, project_id).ok());
    EXPECT_EQ(fs::exists(review_file()), c.file_left);
    if (!review.active) {
      EXPECT_EQ(lumora::testing::read_file(review_file()), stored);
      EXPECT_TRUE(events_named("project-review").empty());
      continue;
    }
    // A review that keeps its visual record and changes gets a report,
    // which announces itself once more.
    await_review_tasks(*backend);
    // The existence test comes first because the case without changes has no file left to load.
    // Only the review that came back with its "ready" visual record expects two events; the other
    // active cases expect one.
    const bool reported = fs::exists(review_file()) && load(review_file())->visual.has_value();
    EXPECT_EQ(events_named("project-review").size(), reported ? 2u : 1u);
    if (c.check) c.check(*load(review_file()));
  }
  // Finishing with no review file is a success, so ending a turn needs no check beforehand.
  fs::remove(review_file());
  EXPECT_TRUE(finish_review(*backend, project_id).ok());
}

TEST_F(LegacyReviewTest, RefreshingReadsTheFilesAgain) {
  Review review = pending_review();
  review.active = true;
  save_review(review);
  // While a turn is running the after side is still moving, so a refresh is refused, not merged
  // in.
  EXPECT_EQ(refresh_review(*backend, project_id).error(), kWaitForAgent);

  review.active = false;
  save_review(review);
  // These are the before bytes again, so intro.tex drops out of the list, while new.tex stays with
  // its newer text as the after side.
  write("intro.tex", kIntroBefore);  // the user put it back by hand
  write("new.tex", "Edited further.\n");
  auto view = refresh_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view_paths(*view), Json({"chapters/old.tex:deleted", "new.tex:added"}));
  EXPECT_EQ((*view)["changes"][1]["newContent"], "Edited further.\n");

  // The created file deleted on disk, the deleted one back: nothing left.
  fs::remove(root / "new.tex");
  write("chapters/old.tex", kOldFile);
  view = refresh_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(*view, Json({{"active", false}, {"changes", Json::array()}}));
  EXPECT_FALSE(fs::exists(review_file()));
  // Unlike the view, which answers with an empty list, a refresh needs a stored review and reports
  // the failed read of its file.
  EXPECT_EQ(refresh_review(*backend, project_id).error(), "No such file or directory");
}

TEST_F(LegacyReviewTest, ATurnStartHandsTheEarlierReviewToAnImplicitAcceptance) {
  const Review earlier = pending_review();
  // Every path the earlier review names, changed or not.
  std::set<std::string> named;
  for (const auto& [path, bytes] : earlier.before) named.insert(path);
  for (const auto& [path, bytes] : earlier.after) named.insert(path);
  const std::vector<std::string> all(named.begin(), named.end());
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    reset_project();
    Review review;
    review.project_id = project_id;
    review.active = active;
    review.before = {{"main.tex", "m"}};
    review.after = {{"main.tex", "n"}};
    review.previous = std::make_unique<Review>(earlier);
    save_review(review);
    ASSERT_TRUE(confirm_review_start(*backend, project_id).ok());
    // The recording runs in the background, so the history and the intent file can be judged only
    // once the tasks are done.
    await_review_tasks(*backend);
    EXPECT_EQ(commits_with_trailer(acceptance_id(earlier, all)), 1);
    EXPECT_FALSE(fs::exists(intent_file()));
    // Only an active file drops the earlier review.
    EXPECT_EQ(load(review_file())->previous != nullptr, !active);
  }

  // When the intent cannot be written the earlier review stays, with a warning.
  reset_project();
  Review review;
  review.project_id = project_id;
  review.active = true;
  review.previous = std::make_unique<Review>(earlier);
  save_review(review);
  // A folder with something in it stands where the intent file belongs, so the file can neither be
  // written nor moved into place.
  fs::create_directories(intent_file() / "occupied");
  clear_events();
  ASSERT_TRUE(confirm_review_start(*backend, project_id).ok());
  await_review_tasks(*backend);
  // The earlier review may be dropped only once its intent is on disk; otherwise a crash before
  // the recording would lose the acceptance.
  EXPECT_TRUE(load(review_file())->previous);
  auto warnings = events_named("project-history");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(lumora::testing::history_warning(warnings[0]));
}

TEST_F(LegacyReviewTest, StartUpSettlesWhatACrashLeft) {
  // A damaged intent stays and is tried again; a review file without an id
  // is left alone.
  sandbox.write_file("data/history-accept-" + project_id + ".json", "{");
  sandbox.write_file("data/review-.json", "{}");
  // A restart runs the start-up settlement. It must get past both odd files without failing and
  // without rewriting them.
  restart();
  EXPECT_EQ(lumora::testing::read_file(intent_file()), "{");
  EXPECT_TRUE(fs::exists(sandbox.path("data/review-.json")));
  fs::remove(intent_file());

  // An explicit intent whose review changed since cannot be replayed; once
  // the history holds its operation it is deleted, not refused for ever.
  const Review review = pending_review();
  save_review(review);
  ASSERT_TRUE(resolve_batch_reserved(*backend, project_id, {"intro.tex"}, false, std::nullopt).ok());
  // Puts back the intent of an acceptance already recorded. The stored review lost intro.tex in
  // that keep, so it no longer matches the one inside the intent. The count of one below shows
  // that settling does not commit a second time.
  write_intent(AcceptanceIntent{review, {"intro.tex"}, false});
  restart();
  EXPECT_FALSE(fs::exists(intent_file()));
  EXPECT_EQ(commits_with_trailer(acceptance_id(review, {"intro.tex"})), 1);

  // One the history does not hold stays for the user to settle.
  Review other = pending_review();
  // With another history id and a path that was never kept, no commit carries this operation, so
  // the intent must survive the restart.
  other.history_id = "another";
  write_intent(AcceptanceIntent{other, {"new.tex"}, false});
  restart();
  EXPECT_TRUE(fs::exists(intent_file()));
  fs::remove(intent_file());

  // An active review is closed at start-up.
  Review active = *load(review_file());
  active.active = true;
  save_review(active);
  restart();
  EXPECT_FALSE(load(review_file())->active);
}

TEST_F(LegacyReviewTest, ReportsFollowAnUndoAndCleanUpsFollowAKeep) {
  // The hooks are stored in the backend, which belongs to the fixture and outlives this function's
  // locals. Sharing ownership keeps the list and its mutex alive for background tasks.
  auto calls = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  auto note = [calls, mutex](std::string what) {
    std::lock_guard lock(*mutex);
    calls->push_back(std::move(what));
  };
  backend->add_hook("visual", VisualHooks{
                                 [note](const Backend&, std::string_view, std::string_view main, const FileMap& files) {
                                   note("capture " + std::string(main));
                                   // Secrets never reach the visual inputs.
                                   EXPECT_FALSE(files.contains(".env"));
                                   return Result<std::string>(std::string("artifact"));
                                 },
                                 [note](const Backend&, std::string_view) { note("report"); },
                                 [note](const Backend&, std::string_view) { note("cleanup"); },
                             });
  write(".env", "SECRET=1\n");
  Review review = pending_review();
  // "after" starts as "old" so that its replacement by the capture hook's result, "artifact", can
  // be seen later.
  review.visual = Json{{"state", "ready"}, {"main", "main.tex"}, {"after", "old"}, {"error", nullptr}};
  save_review(review);

  clear_events();
  // Keeping does not alter the project's files, so the existing capture still fits and only the
  // clean-up runs.
  ASSERT_TRUE(resolve_batch_reserved(*backend, project_id, {"intro.tex"}, false, std::nullopt).ok());
  await_review_tasks(*backend);
  EXPECT_THAT(*calls, ElementsAre("cleanup"));
  EXPECT_EQ(events_named("project-review").size(), 1u);

  calls->clear();
  clear_events();
  // Undoing removes new.tex from the project, so the after side has to be captured again, for the
  // main file named in the visual record, before the report is made.
  ASSERT_TRUE(resolve_batch_reserved(*backend, project_id, {"new.tex"}, true, std::nullopt).ok());
  await_review_tasks(*backend);
  EXPECT_THAT(*calls, ElementsAre("capture main.tex", "report", "cleanup"));
  EXPECT_EQ(events_named("project-review").size(), 2u);  // the undo's and the report's
  EXPECT_EQ((*load(review_file())->visual)["after"], "artifact");
  // The report hook here only notes its call and finishes nothing, so the record stays at
  // "preparing".
  EXPECT_EQ((*load(review_file())->visual)["state"], "preparing");

  // Once shutdown has begun nothing is scheduled.
  calls->clear();
  backend->shutdown();
  // Scheduling after shutdown is quietly accepted: the call succeeds, yet no hook runs.
  EXPECT_TRUE(schedule_visual_report(*backend, project_id, true).ok());
  await_review_tasks(*backend);
  EXPECT_TRUE(calls->empty());
}

TEST_F(LegacyReviewTest, AReviewThatCannotBeReadIsDiscardedOnRequest) {
  const Review review = pending_review();
  save_review(review);
  // A review that can still be read is refused, so pending changes cannot be thrown away by this
  // route.
  EXPECT_EQ(discard_damaged_review(*backend, project_id).error(), kReviewReadable);

  // Blobs are named by the revision of their contents. Overwriting one leaves the name and the
  // bytes in disagreement, which is how the damage is found.
  const fs::path blob = fs::path(review_file()).replace_extension("blobs") / projects::revision(kIntroAfter);
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << "damaged";
  EXPECT_EQ(project_review(*backend, project_id).error(), kCorruptBlob);
  // An unreadable review still locks the project; only discarding it lifts the lock.
  EXPECT_FALSE(projects::check_unlocked(*backend, project_id).ok());

  ASSERT_TRUE(discard_damaged_review(*backend, project_id).ok());
  EXPECT_FALSE(fs::exists(review_file()));
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
  std::vector<fs::path> moved;
  // Each discard gets a folder of its own, hence two levels. The files are moved, not deleted, and
  // are sorted before comparing because directory order is unspecified.
  for (const auto& entry : fs::directory_iterator(sandbox.path("data/damaged-reviews")))
    for (const auto& inner : fs::directory_iterator(entry.path())) moved.push_back(inner.path().filename());
  std::sort(moved.begin(), moved.end());
  EXPECT_THAT(moved, ElementsAre(fs::path("review-" + project_id + ".blobs"), fs::path("review-" + project_id + ".json")));
  EXPECT_EQ(discard_damaged_review(*backend, project_id).error(), kNoReview);
  EXPECT_EQ(events_named("project-review").size(), 1u);
}

TEST_F(LegacyReviewTest, HistoryOperationsSeeTheDocumentWithoutThePendingChanges) {
  // Set up afresh while the review is pending: the agent's changes stay out.
  fs::remove_all(root / ".git");
  fs::remove_all(root / ".dazazuridur");
  EXPECT_EQ(ok("history_init"), OrderedJson(nullptr));
  // The disk holds kIntroAfter at this point, so the first version must come from the review's
  // before side, not from the working files.
  EXPECT_EQ(show("HEAD:intro.tex"), kIntroBefore);
  EXPECT_EQ(show("HEAD:chapters/old.tex"), kOldFile);
  EXPECT_FALSE(git({"show", "HEAD:new.tex"}).ok);

  // An acceptance a turn start left is recorded before the history changes.
  const Review review = pending_review();
  // The last field marks an implicit acceptance, the kind a turn start leaves; the explicit
  // intents in the other tests pass false.
  write_intent(AcceptanceIntent{review, {"new.tex"}, true});
  EXPECT_EQ(ok("history_retry"), OrderedJson(nullptr));
  EXPECT_FALSE(fs::exists(intent_file()));
  EXPECT_EQ(commits_with_trailer(acceptance_id(review, {"new.tex"})), 1);
  EXPECT_EQ(show("HEAD:new.tex"), kNewFile);
}

TEST_F(LegacyReviewTest, ReviewCopiesAreReadableByTheirOwnerAlone) {
  save_review(pending_review());
  // Keeps only the permission bits, so the results compare directly with octal modes.
  auto mode = [](const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  const fs::path blobs = fs::path(review_file()).replace_extension("blobs");
  EXPECT_EQ(mode(blobs), 0700u);
  for (const auto& entry : fs::directory_iterator(blobs)) EXPECT_EQ(mode(entry.path()), 0600u);
  // Shows that the folder really holds copies; over an empty folder the loop above would pass
  // without checking a single mode.
  ASSERT_TRUE(fs::exists(blobs / projects::revision(kOldFile)));
  write_intent(AcceptanceIntent{pending_review(), {"intro.tex"}, false});
  EXPECT_EQ(mode(intent_file()), 0600u);
}

}  // namespace
}  // namespace lumora::proposals
