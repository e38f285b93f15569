// The deadline- and shutdown-bound program runner and the preview compile.
#include "core/latex/preview.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/backend.h"
#include "core/runtime/shutdown_signal.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Sandbox;
using testing::ScopedEnv;

// A negative span gives a deadline that has already passed, which the late run below relies on.
Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// Whether a process is gone (or only a zombie waiting for its reaper).
bool process_ended(pid_t pid) {
  // Each process has a stat file under /proc, so one that cannot be opened counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain one, so the last closing
  // parenthesis is the one that ends it. The state letter follows after a space: in "42 (sh) Z"
  // the parenthesis is at index 6 and the Z at 8.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(PreviewRunner, ReturnsOutputWithoutJudgingTheStatus) {
  Sandbox sandbox;
  runtime::ShutdownSignal shutdown;
  // Exit status 3 is still a successful run for the runner: the caller gets the status and both
  // streams and decides for itself.
  auto run = run_preview_program("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, sandbox.root(), in(30s), shutdown);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");
}

TEST(PreviewRunner, DeadlineKillsTheRunWithTheFixedText) {
  Sandbox sandbox;
  runtime::ShutdownSignal shutdown;
  auto run = run_preview_program("/bin/sh", {"-c", "sleep 60"}, sandbox.root(), in(200ms), shutdown);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), kPreviewTimedOut);
  // A run that starts after its deadline is stopped with the same text.
  auto late = run_preview_program("/bin/sh", {"-c", "sleep 60"}, sandbox.root(), in(-1000ms), shutdown);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kPreviewTimedOut);
}

TEST(PreviewRunner, GrandchildrenHoldingThePipesDieWithTheGroup) {
  Sandbox sandbox;
  runtime::ShutdownSignal shutdown;
  const fs::path pid_file = sandbox.path("grandchild.pid");
  // The shell ends at once, but the sleep it leaves behind inherits its output pipes. A runner
  // that simply read until they closed would reach the 60 s deadline and fail instead of returning
  // the output.
  auto run = run_preview_program("/bin/sh", {"-c", "sleep 300 & echo $! > '" + pid_file.native() + "'; echo started"},
                                 sandbox.root(), in(60s), shutdown);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "started\n");
  const pid_t grandchild = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return process_ended(grandchild); }));
}

TEST(PreviewRunner, ShutdownStopsRunsAndPreventsNewOnes) {
  Sandbox sandbox;
  runtime::ShutdownSignal shutdown;
  const fs::path started = sandbox.path("started");
  // The signal is raised only once the program has made its file, so it meets a running program
  // and not one about to start.
  std::thread quit([&] {
    testing::eventually([&] { return fs::exists(started); });
    shutdown.raise();
  });
  auto run = run_preview_program("/bin/sh", {"-c", "touch '" + started.native() + "'; sleep 60"}, sandbox.root(),
                                 in(60s), shutdown);
  // Joined before the first ASSERT: a fatal check would leave the test, and destroying a thread
  // that is still joinable ends the whole process.
  quit.join();
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), kShuttingDown);

  const fs::path marker = sandbox.path("never");
  // The signal stays raised, so the same object refuses this run. The missing marker file shows
  // that the program was never started, not merely stopped early.
  auto refused = run_preview_program("/bin/sh", {"-c", "touch '" + marker.native() + "'"}, sandbox.root(), in(60s),
                                     shutdown);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kShuttingDown);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PreviewRunner, StartFailureNamesTheProgram) {
  Sandbox sandbox;
  runtime::ShutdownSignal shutdown;
  auto run = run_preview_program(sandbox.path("missing"), {"--version"}, sandbox.root(), in(5s), shutdown);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), std::string(kCannotStart) + sandbox.path("missing").native() + ": No such file or directory");
}

class PreviewCompile : public ::testing::Test {
 protected:
  PreviewCompile()
      : bin(sandbox), path("PATH", bin.dir.native() + ":" + std::string(std::getenv("PATH"))) {
    work = sandbox.make_dir("work");
    sandbox.write_file("work/main.tex", "x");
  }
  Result<std::string> compile(std::string main = "main.tex") {
    return compile_preview(work, main, "x", shutdown, state);
  }

  // sandbox comes first because bin is built from it, and path in turn reads bin.dir.
  Sandbox sandbox;
  testing::FakeTexBin bin;
  ScopedEnv path;
  fs::path work;
  runtime::ShutdownSignal shutdown;
  LatexCompilerState state;
};

TEST_F(PreviewCompile, ReturnsTheFreshPdf) {
  auto pdf = compile();
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_EQ(*pdf, "%PDF-1.5 fake");
  EXPECT_EQ(state.compile_semaphore.available(), kCompilePermits);
}

TEST_F(PreviewCompile, AnOldPdfNeverPassesForANewOne) {
  // The old file begins like a proper PDF, so the content check alone would accept it. Only its
  // removal, or a check that it is new, can make this compile fail.
  sandbox.write_file("work/main.pdf", "%PDF-1.5 old");
  sandbox.write_file("work/fake.env", "PASS1_PDF=0\nPASS2_PDF=0\n");
  auto pdf = compile();
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), std::string(kNoPreviewPdf) + "No such file or directory");
}

TEST_F(PreviewCompile, OutputMustStartWithThePdfMarker) {
  // Four characters are one short of the marker, which includes the dash. The setting is for pass
  // 2 because that pass writes the PDF that is kept.
  sandbox.write_file("work/fake.env", "PASS2_PDFTEXT=%PDF\n");
  EXPECT_EQ(compile().error(), kInvalidPreviewPdf);
  // The pass counter goes on: pass 3, the only one, as nothing it reads back changes.
  sandbox.write_file("work/fake.env", "PASS3_PDFTEXT=%PDF-\n");
  // Exactly the five characters of the marker are enough; nothing after them is looked at.
  EXPECT_EQ(compile().value(), "%PDF-");
}

TEST_F(PreviewCompile, MainFileWithoutStemIsRefused) {
  EXPECT_EQ(compile("chapters/").error(), kInvalidMainDocument);
}

TEST_F(PreviewCompile, ShutdownBeforeAPermitRefuses) {
  shutdown.raise();
  EXPECT_EQ(compile().error(), kShuttingDown);
  // .fake-pass is the fake engine's pass counter in the working folder, so its absence shows that
  // no pass ran.
  EXPECT_FALSE(fs::exists(work / ".fake-pass"));
}

}  // namespace
}  // namespace lumora::latex
