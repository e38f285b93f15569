#include "tests/core/history/fixture.h"

#include "core/history/crash.h"
#include "core/process/process.h"
#include "core/projects/paths.h"
#include "tests/support/harness.h"

extern char** environ;

namespace lumora::history::testing {

namespace fs = std::filesystem;

GitRun git_in(const fs::path& dir, std::vector<std::string> args) {
  process::RunOptions options;
  options.argv = {"git", "-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c",
                  "init.defaultBranch=main", "-c", "core.autocrlf=false"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.native(), "GIT_CONFIG_NOSYSTEM=1",
                                         "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C"};
  options.timeout = std::chrono::seconds(60);
  auto result = process::run(options);
  GitRun out;
  if (!result.ok()) {
    out.err = result.error();
    return out;
  }
  out.ok = result->success();
  out.raw = result->out;
  out.out = std::move(result->out);
  while (!out.out.empty() && out.out.back() == '\n') out.out.pop_back();
  out.err = std::move(result->err);
  return out;
}

HistoryTest::HistoryTest() : root(sandbox.make_dir("project")) { sandbox.make_dir("home"); }

fs::path HistoryTest::write(std::string_view relative, std::string_view content) const {
  return sandbox.write_file("project/" + std::string(relative), content);
}

std::string HistoryTest::read(std::string_view relative) const { return lumora::testing::read_file(root / relative); }

std::string HistoryTest::git_ok(std::vector<std::string> args) const {
  std::string shown;
  for (const auto& a : args) shown += a + " ";
  GitRun run = git(std::move(args));
  EXPECT_TRUE(run.ok) << "git " << shown << ": " << run.err;
  return run.out;
}

std::string HistoryTest::show(std::string_view object) const {
  GitRun run = git({"show", std::string(object)});
  EXPECT_TRUE(run.ok) << "git show " << object << ": " << run.err;
  return run.raw;
}

void HistoryTest::git_repository(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
  git_ok({"init", "-q"});
  for (const auto& [path, content] : files) write(path, content);
  git_ok({"add", "-A"});
  git_ok({"commit", "-q", "-m", "user commit"});
}

void HistoryTest::expect_clean_repository() const {
  GitRun fsck = git({"fsck", "--strict", "--no-dangling"});
  EXPECT_TRUE(fsck.ok) << fsck.out << fsck.err;
  GitRun head = git({"rev-parse", "--verify", "-q", "HEAD"});
  if (head.ok) {
    GitRun staged = git({"diff", "--cached", "--quiet"});
    EXPECT_TRUE(staged.ok) << "the index differs from HEAD: " << git({"diff", "--cached", "--stat"}).out;
    // The index's cached trees too: git commits from them without a look at
    // the entries below.
    EXPECT_EQ(git({"write-tree"}).out, git({"rev-parse", "HEAD^{tree}"}).out) << "the index's cached trees are stale";
  }
  const fs::path git_dir = fs::path(git({"rev-parse", "--absolute-git-dir"}).out);
  EXPECT_FALSE(fs::exists(git_dir / "index.lock")) << "index.lock left behind";
  for (const auto& entry : fs::directory_iterator(git_dir))
    EXPECT_FALSE(entry.path().filename().native().starts_with("index.lumora-")) << entry.path();
}

std::vector<std::string> HistoryTest::log_messages() const {
  GitRun log = git({"log", "--format=%B%x00"});
  std::vector<std::string> out;
  if (!log.ok) return out;
  std::string_view text = log.out;
  while (!text.empty()) {
    auto end = text.find('\0');
    std::string message(text.substr(0, end));
    while (!message.empty() && message.front() == '\n') message.erase(message.begin());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    out.push_back(message);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

int HistoryTest::commits_with_trailer(std::string_view id) const {
  int count = 0;
  for (const std::string& message : log_messages())
    if (message.find("Lumora-Operation: " + std::string(id)) != std::string::npos) ++count;
  return count;
}

BackendProcessTest::BackendProcessTest() {
  auto registered = invoke({R"({"command":"project_register","args":{"root":)" + Json(root.native()).dump() + "}}"});
  EXPECT_TRUE(registered.success()) << registered.err;
  auto line = parse_json(registered.out.substr(0, registered.out.find('\n')));
  if (line.ok() && (*line)["ok"] == true) id = (*line)["value"]["id"].get<std::string>();
}

std::string BackendProcessTest::request(std::string_view operation, std::string_view args) const {
  return R"({"command":"project_service","args":{"projectId":")" + id + R"(","operation":")" +
         std::string(operation) + R"(","args":)" + std::string(args) + "}}";
}

process::RunOutput BackendProcessTest::invoke(const std::vector<std::string>& lines, std::string_view crash_at,
                                              std::chrono::seconds timeout) const {
  process::RunOptions options;
  options.argv = lumora::testing::harness_argv(sandbox.path("data"), sandbox.path("home"), sandbox.path("temp"));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kCrashVariable) + "=")) env.emplace_back(*e);
  if (!crash_at.empty()) env.push_back(std::string(kCrashVariable) + "=" + std::string(crash_at));
  options.env = env;
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  options.stdin_data = input;
  options.timeout = timeout;
  auto result = process::run(options);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : process::RunOutput{};
}

std::string BackendProcessTest::answer(const process::RunOutput& run) {
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace lumora::history::testing
