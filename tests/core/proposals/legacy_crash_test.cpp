// Durability of the legacy review as data. A backend process keeps one file
// of a pending review (lumora-invoke), or confirms an agent turn's start
// over a review that nests an earlier one (review-turn-child), and is killed
// at one named point; a fresh backend then starts on the same folders.
// Whatever the point: after the user retries a keep that never began, the
// history holds exactly one commit for the acceptance, the kept paths have
// left the review, no intent remains and `git fsck` is clean.
#include <cctype>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/crash.h"
#include "core/proposals/legacy_review.h"
#include "core/proposals/review_storage.h"
#include "tests/core/proposals/legacy_fixture.h"

extern char** environ;

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::LegacyReviewTest;

std::string test_name(const ::testing::TestParamInfo<std::string>& point) {
  std::string name = point.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class KeepCrash : public LegacyReviewTest, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string keep_line(const Review& review) const {
    Json line = Json::object();
    line["command"] = "project_resolve_review_batch";
    line["args"] = Json{{"projectId", project_id},
                        {"paths", Json::array({"intro.tex"})},
                        {"undo", false},
                        {"expectedRevision", acceptance_id(review, {})}};
    return line.dump();
  }
};

std::vector<std::string> keep_points() {
  std::vector<std::string> points = {std::string(kKeepChecked), std::string(kKeepIntentWritten)};
  for (std::string_view point : history::kRecordingCrashPoints) points.emplace_back(point);
  for (std::string_view point : {kKeepRecorded, kKeepApplied, kKeepIntentDeleted}) points.emplace_back(point);
  return points;
}

TEST_P(KeepCrash, ARestartEndsInOneCommit) {
  const Review review = pending_review();
  const auto crashed = invoke({keep_line(review)}, GetParam());
  ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
  EXPECT_EQ(crashed.signal, SIGKILL);
  restart();  // the start-up settlement runs before the first command
  auto view = project_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  bool still_pending = false;
  for (const Json& change : (*view)["changes"]) still_pending |= change["path"] == "intro.tex";
  // Cut off before anything was written: the user keeps it again.
  if (still_pending) {
    EXPECT_EQ(GetParam(), kKeepChecked);
    ASSERT_TRUE(project_resolve_review(*backend, project_id, "intro.tex", false).ok());
  }
  EXPECT_EQ(commits_with_trailer(acceptance_id(review, {"intro.tex"})), 1);
  EXPECT_EQ(show("HEAD:intro.tex"), testing::kIntroAfter);
  EXPECT_EQ(read("intro.tex"), testing::kIntroAfter);
  auto left = load(review_file());
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_FALSE(left->before.contains("intro.tex"));
  EXPECT_FALSE(left->after.contains("intro.tex"));
  EXPECT_TRUE(left->after.contains("new.tex"));
  EXPECT_FALSE(fs::exists(intent_file()));
  expect_clean_repository();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, KeepCrash, ::testing::ValuesIn(keep_points()), test_name);

// An undo killed between its files: each file is whole, old or new, and a
// refresh drops what was already put back.
TEST_F(LegacyReviewTest, AnUndoCutOffLeavesEachFileWhole) {
  Json line = Json::object();
  line["command"] = "project_resolve_review_batch";
  line["args"] = Json{{"projectId", project_id},
                      {"paths", Json::array({"chapters/old.tex", "intro.tex", "new.tex"})},
                      {"undo", true}};
  const std::string point = std::string(kUndoFileWrittenPrefix) + "2";
  const auto crashed = invoke({line.dump()}, point);
  ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
  restart();
  EXPECT_EQ(read("chapters/old.tex"), testing::kOldFile);
  EXPECT_EQ(read("intro.tex"), testing::kIntroBefore);
  EXPECT_EQ(read("new.tex"), testing::kNewFile);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().native().find("/.git/") != std::string::npos) continue;
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  auto view = refresh_review(*backend, project_id);
  ASSERT_TRUE(view.ok()) << view.error();
  ASSERT_EQ((*view)["changes"].size(), 1u);
  EXPECT_EQ((*view)["changes"][0]["path"], "new.tex");
}

class TurnStartCrash : public LegacyReviewTest, public ::testing::WithParamInterface<std::string> {
 protected:
  process::RunOutput start_turn(std::string_view crash_at) {
    stop();
    process::RunOptions options;
    options.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/review-turn-child", "--data", sandbox.path("data").native(),
                    "--home", sandbox.path("home").native(), "--temp", sandbox.path("temp").native(),
                    "--review-from", staged_review().native(), project_id};
    const std::string prefix = std::string(history::kCrashVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
    if (!crash_at.empty()) env.push_back(prefix + std::string(crash_at));
    options.env = env;
    options.timeout = std::chrono::seconds(120);
    auto result = process::run(options);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : process::RunOutput{};
  }
  fs::path staged_review() const { return sandbox.path("staged.json"); }
};

TEST_P(TurnStartCrash, TheEarlierReviewIsAcceptedOnce) {
  const Review earlier = pending_review();
  Review running;
  running.project_id = project_id;
  running.active = true;
  running.before = changed;
  running.after = changed;
  running.previous = std::make_unique<Review>(earlier);
  fs::remove(review_file());
  fs::remove_all(blob_folder(review_file()));
  ASSERT_TRUE(save(staged_review(), running).ok());
  const auto crashed = start_turn(GetParam());
  if (GetParam().empty()) {
    ASSERT_TRUE(crashed.success()) << crashed.err;
  } else {
    ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
  }
  restart();
  std::vector<std::string> all;
  for (const auto& [path, bytes] : earlier.before) all.push_back(path);
  for (const auto& [path, bytes] : earlier.after)
    if (!earlier.before.contains(path)) all.push_back(path);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(commits_with_trailer(acceptance_id(earlier, all)), 1);
  EXPECT_EQ(show("HEAD:intro.tex"), testing::kIntroAfter);
  EXPECT_EQ(show("HEAD:new.tex"), testing::kNewFile);
  EXPECT_FALSE(fs::exists(intent_file()));
  // The start-up closed the running review; nothing it nested survives.
  if (fs::exists(review_file())) {
    auto left = load(review_file());
    ASSERT_TRUE(left.ok()) << left.error();
    EXPECT_FALSE(left->previous);
  }
  expect_clean_repository();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, TurnStartCrash,
                         ::testing::Values(std::string(), std::string(kStartIntentWritten),
                                           std::string(kStartConfirmed)),
                         [](const ::testing::TestParamInfo<std::string>& point) {
                           return point.param.empty() ? std::string("no_crash") : test_name(point);
                         });

}  // namespace
}  // namespace lumora::proposals
