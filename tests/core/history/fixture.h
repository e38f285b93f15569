// A temporary project with a Git CLI at hand: every history test checks its
// outcome with plain `git`, the reference the history must agree with.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/history/repository.h"
#include "core/process/process.h"
#include "tests/support/sandbox.h"

namespace lumora::history::testing {

struct GitRun {
  bool ok = false;
  std::string out;  // stdout, trailing line breaks removed
  std::string raw;  // stdout as written
  std::string err;
};

// Runs `git` in `dir` with no user or system configuration but a fixed
// identity, so the machine's settings never change an outcome.
GitRun git_in(const std::filesystem::path& dir, std::vector<std::string> args);

class HistoryTest : public ::testing::Test {
 public:
  HistoryTest();

  // The project folder (created) and the home folder that bounds discovery.
  Location location() const { return {root, sandbox.path("home")}; }
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  std::string read(std::string_view relative) const;
  GitRun git(std::vector<std::string> args) const { return git_in(root, std::move(args)); }
  // Git's answer, failing the test when git fails.
  std::string git_ok(std::vector<std::string> args) const;
  // `git show` of "<rev>:<path>", every byte kept.
  std::string show(std::string_view object) const;

  // A repository made with the CLI holding `files`, one commit.
  void git_repository(std::initializer_list<std::pair<std::string_view, std::string_view>> files);

  // The checks every recording must pass: fsck clean, nothing staged beyond
  // HEAD, no index.lock or staging file left.
  void expect_clean_repository() const;
  // Bodies of `git log` (newest first), each message whole.
  std::vector<std::string> log_messages() const;
  // How many commits carry the trailer of `id`.
  int commits_with_trailer(std::string_view id) const;

  lumora::testing::Sandbox sandbox;
  std::filesystem::path root;
};

// The same project registered with a real backend process (lumora-invoke over
// the sandbox's data, home and temp folders), which each `invoke` starts
// afresh: what a crash or a hang does to the application, not to a test.
class BackendProcessTest : public HistoryTest {
 public:
  BackendProcessTest();

  // A project_service request line for the registered project.
  std::string request(std::string_view operation, std::string_view args) const;
  // One backend process answering `lines` and shutting down; with `crash_at`
  // it kills itself at that crash point. A process still running after
  // `timeout` is killed (ending timed_out).
  process::RunOutput invoke(const std::vector<std::string>& lines, std::string_view crash_at = {},
                            std::chrono::seconds timeout = std::chrono::seconds(120)) const;
  // The answers, one a line, without the last line break.
  static std::string answer(const process::RunOutput& run);

  std::string id;
};

}  // namespace lumora::history::testing
