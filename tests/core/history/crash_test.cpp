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
#include "core/history/state.h"
#include "core/process/process.h"
#include "tests/core/history/fixture.h"

extern char** environ;

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

class Crash : public testing::HistoryTest {
 protected:
  Crash() {
    write("main.tex", "\\documentclass{article}\nstart\n");
    write("chapters/one.tex", "one\n");
    auto registered = invoke({R"({"command":"project_register","args":{"root":)" + Json(root.native()).dump() + "}}"});
    EXPECT_TRUE(registered.success());
    auto line = parse_json(registered.out.substr(0, registered.out.find('\n')));
    id = (*line)["value"]["id"].get<std::string>();
    EXPECT_EQ(answer(invoke({request("history_init", "{}")})), R"({"ok":true,"value":null})");
  }

  std::string request(std::string_view operation, std::string_view args) const {
    return R"({"command":"project_service","args":{"projectId":")" + id + R"(","operation":")" +
           std::string(operation) + R"(","args":)" + std::string(args) + "}}";
  }

  // One backend process over the test's folders, stopped at `crash_at`.
  process::RunOutput invoke(const std::vector<std::string>& lines, std::string_view crash_at = {}) const {
    process::RunOptions options;
    options.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/lumora-invoke",
                    "--data", sandbox.path("data").native(),
                    "--home", sandbox.path("home").native(),
                    "--temp", sandbox.path("temp").native()};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(std::string(kCrashVariable) + "=")) env.emplace_back(*e);
    if (!crash_at.empty()) env.push_back(std::string(kCrashVariable) + "=" + std::string(crash_at));
    options.env = env;
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    options.stdin_data = input;
    options.timeout = std::chrono::seconds(120);
    auto result = process::run(options);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : process::RunOutput{};
  }

  static std::string answer(const process::RunOutput& run) {
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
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

  std::string id;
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

TEST_F(Crash, ARestoreCutOffWhileWritingLeavesEachFileWhole) {
  const std::string old_main = "\\documentclass{article}\nold version\n" + std::string(100000, 'o') + "\n";
  const std::string old_chapter = "old chapter\n" + std::string(100000, 'c') + "\n";
  write("main.tex", old_main);
  write("chapters/one.tex", old_chapter);
  const auto saved = invoke({request("history_snapshot", R"({"message":"old"})")});
  ASSERT_TRUE(saved.success());
  const std::string old_version = git_ok({"rev-parse", "HEAD"});
  const std::string new_main = "\\documentclass{article}\nnew version\n";
  const std::string new_chapter = "new chapter\n";
  write("main.tex", new_main);
  write("chapters/one.tex", new_chapter);
  ASSERT_TRUE(invoke({request("history_snapshot", R"({"message":"new"})")}).success());

  const auto crashed = invoke({request("history_restore", R"({"snapshotId":")" + old_version + R"("})")},
                              kRestoreWritingPoint);
  ASSERT_EQ(crashed.ending, process::Ending::signaled);
  const std::string main_now = read("main.tex");
  const std::string chapter_now = read("chapters/one.tex");
  EXPECT_TRUE(main_now == old_main || main_now == new_main);
  EXPECT_TRUE(chapter_now == old_chapter || chapter_now == new_chapter);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_FALSE(entry.path().extension() == ".tmp" && entry.path().native().find("/.git/") == std::string::npos) << entry.path();

  // Nothing is lost: the next save records the mixed state, and the
  // restore can be done again.
  const auto after = invoke({request("history_snapshot", R"({"message":"after crash"})"),
                             request("history_restore", R"({"snapshotId":")" + old_version + R"("})")});
  ASSERT_TRUE(after.success());
  EXPECT_TRUE(read("main.tex") == old_main);
  EXPECT_TRUE(read("chapters/one.tex") == old_chapter);
  expect_one_commit_per_operation();
  expect_clean_repository();
}

}  // namespace
}  // namespace lumora::history
