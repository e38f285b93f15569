// Crash points as data: a real backend process (lumora-invoke) is killed at
// each named point of the recording transaction and of a restore; a fresh
// backend then runs on the same folders, and the next operation must end
// with exactly one commit per operation id, nothing lost, and a clean
// repository.
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "core/history/crash.h"
#include "core/history/recording.h"
#include "core/history/restore.h"
#include "core/history/state.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

class Crash : public testing::BackendProcessTest {
 protected:
  Crash() {
    write("main.tex", "\\documentclass{article}\nstart\n");
    write("chapters/one.tex", "one\n");
    EXPECT_EQ(answer(invoke({request("history_init", "{}")})), R"({"ok":true,"value":null})");
  }

  // Every operation id in the log appears once, and every completed id is
  // in the log (unless it changed nothing).
  void expect_one_commit_per_operation() const {
    std::multiset<std::string> trailers;
    for (const std::string& message : log_messages()) {
      const auto at = message.rfind(kTrailerPrefix);
      ASSERT_NE(at, std::string::npos) << message;
      trailers.insert(message.substr(at + kTrailerPrefix.size()));
    }
    for (const std::string& trailer_id : trailers) EXPECT_EQ(trailers.count(trailer_id), 1u) << trailer_id;
    auto current = state(root);
    ASSERT_TRUE(current.ok()) << current.error();
    EXPECT_TRUE(current->pending.empty());
    EXPECT_EQ(current->warning, std::nullopt);
  }
};

TEST_F(Crash, TheRecordingTransactionSurvivesACrashAtEveryPoint) {
  int round = 0;
  for (std::string_view point : kRecordingCrashPoints) {
    SCOPED_TRACE(std::string(point));
    const std::string text = "\\documentclass{article}\nbefore crash " + std::to_string(++round) + "\n";
    write("main.tex", text);
    const auto crashed = invoke({request("history_snapshot", R"({"message":"docs(history): save document"})")}, point);
    ASSERT_EQ(crashed.ending, process::Ending::signaled) << answer(crashed) << crashed.err;
    EXPECT_EQ(crashed.signal, SIGKILL);

    // Which operation was cut off: still queued, or completed at the very end.
    auto left = state(root);
    ASSERT_TRUE(left.ok()) << left.error();
    const std::string op = !left->pending.empty() ? left->pending.front().id : left->completed.back();

    // A fresh backend: the next save records the cut-off operation first.
    const std::string next = "\\documentclass{article}\nafter restart " + std::to_string(round) + "\n";
    write("chapters/one.tex", next);
    const auto restarted = invoke({request("history_snapshot", R"({"message":"docs(history): save document"})"),
                                   request("history_retry", "{}")});
    ASSERT_TRUE(restarted.success()) << restarted.err;
    EXPECT_NE(answer(restarted).find(R"({"ok":true,"value":{"changed_files":["chapters/one.tex"])"), std::string::npos)
        << answer(restarted);
    EXPECT_EQ(commits_with_trailer(op), 1);
    EXPECT_EQ(show("HEAD:main.tex"), text);
    EXPECT_EQ(show("HEAD:chapters/one.tex"), next);
    EXPECT_EQ(read("main.tex"), text);
    expect_one_commit_per_operation();
    expect_clean_repository();
  }
}

TEST_F(Crash, ARetryAloneFinishesACutOffRecording) {
  for (std::string_view point : {"index-locked", "branch-moved", "index-replaced"}) {
    SCOPED_TRACE(std::string(point));
    const std::string text = "\\documentclass{article}\nretry after " + std::string(point) + "\n";
    write("main.tex", text);
    const auto crashed = invoke({request("history_snapshot", R"({"message":"m"})")}, point);
    ASSERT_EQ(crashed.ending, process::Ending::signaled);
    const std::string op = state(root)->pending.front().id;
    const auto retried = invoke({request("history_retry", "{}"), request("history_status", "{}")});
    ASSERT_TRUE(retried.success());
    EXPECT_NE(answer(retried).find(R"("blockedReason":null,"includePrompt":false,"pending":0)"), std::string::npos)
        << answer(retried);
    EXPECT_EQ(commits_with_trailer(op), 1);
    EXPECT_EQ(show("HEAD:main.tex"), text);
    expect_one_commit_per_operation();
    expect_clean_repository();
  }
}

// A restore cut off anywhere, at its own points or those of the recording
// it ends in, is finished by the next start: the document is the restored
// version whole (never a mix of two), recorded by one commit.
TEST_F(Crash, ARestoreCutOffAnywhereIsFinishedAtTheNextStart) {
  constexpr int kFiles = 40;
  auto chapter = [](int i) {
    std::string name = "chapters/c" + std::to_string(100 + i).substr(1) + ".tex";
    return name;
  };
  for (int i = 0; i < kFiles; ++i) write(chapter(i), "old chapter " + std::to_string(i) + "\n");
  write("old-only.tex", "only in the old version\n");
  ASSERT_TRUE(invoke({request("history_snapshot", R"({"message":"old"})")}).success());
  const std::string old_version = git_ok({"rev-parse", "HEAD"});
  const std::string old_tree = git_ok({"rev-parse", "HEAD^{tree}"});
  for (int i = 0; i < kFiles; ++i) write(chapter(i), "new chapter " + std::to_string(i) + "\n");
  fs::remove(root / "old-only.tex");
  write("new-only.tex", "only in the new version\n");
  ASSERT_TRUE(invoke({request("history_snapshot", R"({"message":"new"})")}).success());
  const std::string new_version = git_ok({"rev-parse", "HEAD"});
  const std::string restore_subject = std::string("docs(history): restore version ") + old_version.substr(0, 8);

  // Cut off between two files first: the mix of two versions a crash used to leave.
  std::vector<std::string> points = {std::string(kRestoreWritingPoint), std::string(kRestoreJournalledPoint),
                                     std::string(kRestoreWrittenPoint)};
  for (std::string_view point : kRecordingCrashPoints) points.push_back(std::string(kRestoreScope) + ":" + std::string(point));
  points.push_back(std::string(kRestoreRecordedPoint));

  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    const auto crashed = invoke({request("history_restore", R"({"snapshotId":")" + old_version + R"("})")}, point);
    ASSERT_EQ(crashed.ending, process::Ending::signaled) << answer(crashed) << crashed.err;

    // The next start alone finishes the restore.
    const auto restarted = invoke({request("history_status", "{}")});
    ASSERT_TRUE(restarted.success()) << restarted.err;
    EXPECT_NE(answer(restarted).find(R"("pending":0)"), std::string::npos) << answer(restarted);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read(chapter(i)), "old chapter " + std::to_string(i) + "\n") << i;
    EXPECT_EQ(read("old-only.tex"), "only in the old version\n");
    EXPECT_FALSE(fs::exists(root / "new-only.tex"));
    EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), restore_subject);
    EXPECT_EQ(git_ok({"rev-parse", "HEAD^{tree}"}), old_tree);
    EXPECT_EQ(git_ok({"status", "--porcelain"}), "");
    EXPECT_FALSE(fs::exists(root / kStateFolder / kRestoreJournalFile));
    expect_one_commit_per_operation();
    expect_clean_repository();

    // Back to the new version for the next round.
    const auto back = invoke({request("history_restore", R"({"snapshotId":")" + new_version + R"("})")});
    ASSERT_NE(answer(back).find(R"("ok":true)"), std::string::npos) << answer(back);
    ASSERT_EQ(read("new-only.tex"), "only in the new version\n");
  }
}

}  // namespace
}  // namespace lumora::history
