/*
 * Runs real system programs through run(), which captures a child until it ends, and spawn(),
 * which hands back a live child to talk to over pipes. Two tables cover ordinary endings and
 * failed starts; the tests after them cover deadlines, shutdown, process groups, inherited
 * descriptors and the lookup of program names. Grandchildren report their process ids through
 * captured output or a file, so that a test can check afterwards whether they still run. Where a
 * whole process has to be killed or has to be fresh, the test forks a helper, which leaves through
 * _exit so that it never goes on with the test runner's work.
 */
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/os_error.h"
#include "core/process/process.h"
#include "core/runtime/shutdown_signal.h"
#include "tests/support/harness.h"
#include "tests/support/sandbox.h"

namespace lumora::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for "returns at once" on a loaded 2-core machine; the
// programs involved would otherwise run for 30 s.
constexpr auto kPrompt = 10s;

// Anything pushed onto the returned vector after the script becomes $0, $1 and so on inside it, so
// a test that passes a path pushes a filler for $0 first.
std::vector<std::string> sh(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

// Gone, or a zombie waiting for init to reap it: either way no longer running.
using testing::becomes_gone;
using testing::process_gone;

struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  // Unset and "" are separate cases: with either one, cat has to see end of file at once instead
  // of waiting on the test's own stdin.
  std::optional<std::string> stdin_data;
  // A set value replaces the whole environment and adds nothing to ours: with only A=1 given, the
  // script finds HOME unset and prints "1:unset".
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  Ending ending;
  // Compared only when the ending is exited; the -1 in the signaled case is never looked at.
  int exit_code;
  // Compared in every case, so a program that exits by itself has to report 0 here.
  int signal;
  std::string out;
  std::string err;
};

class RunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTable, CapturesWhatTheProgramDid) {
  const RunCase& c = GetParam();
  RunOptions options;
  options.argv = c.argv;
  options.stdin_data = c.stdin_data;
  options.env = c.env;
  options.cwd = c.cwd;
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->ending, c.ending);
  if (c.ending == Ending::exited) {
    EXPECT_EQ(result->exit_code, c.exit_code);
  }
  EXPECT_EQ(result->signal, c.signal);
  EXPECT_EQ(result->out, c.out);
  EXPECT_EQ(result->err, c.err);
  EXPECT_EQ(result->success(), c.ending == Ending::exited && c.exit_code == 0);
  EXPECT_FALSE(result->out_truncated || result->err_truncated || result->output_incomplete);
}

// The env_path_used_for_lookup case shows that the PATH in the given environment decides where the
// program is found, skipping a folder that does not exist. The last case shows that no shell
// stands in between: "a; echo b" arrives as one argument and is echoed whole. The function at the
// end supplies the test names, which GoogleTest requires to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTable,
    ::testing::Values(
        RunCase{"exit_zero", sh("exit 0"), {}, {}, {}, Ending::exited, 0, 0, "", ""},
        RunCase{"exit_code", sh("exit 3"), {}, {}, {}, Ending::exited, 3, 0, "", ""},
        RunCase{"both_streams", sh("printf out; printf err >&2; printf more"), {}, {}, {},
                Ending::exited, 0, 0, "outmore", "err"},
        RunCase{"stdin_piped_to_bare_name", {"cat"}, "hello\nworld", {}, {}, Ending::exited, 0,
                0, "hello\nworld", ""},
        RunCase{"stdin_empty", sh("cat; echo end"), "", {}, {}, Ending::exited, 0, 0, "end\n", ""},
        RunCase{"stdin_null_by_default", sh("cat; echo end"), {}, {}, {}, Ending::exited, 0, 0,
                "end\n", ""},
        RunCase{"env_replaced", sh("echo \"$A:${HOME-unset}\""), {}, std::vector<std::string>{"A=1"},
                {}, Ending::exited, 0, 0, "1:unset\n", ""},
        RunCase{"env_path_used_for_lookup", {"printenv", "B"}, {},
                std::vector<std::string>{"PATH=/nonexistent:/usr/bin:/bin", "B=2"}, {},
                Ending::exited, 0, 0, "2\n", ""},
        RunCase{"cwd", sh("pwd"), {}, {}, std::filesystem::path("/"), Ending::exited, 0, 0, "/\n",
                ""},
        RunCase{"signaled", sh("kill -TERM $$"), {}, {}, {}, Ending::signaled, -1, SIGTERM, "",
                ""},
        RunCase{"shell_string_is_one_argument", {"/bin/echo", "a; echo b"}, {}, {}, {},
                Ending::exited, 0, 0, "a; echo b\n", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct StartFailure {
  const char* name;
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::vector<std::string>> env;
  // An errno value; the test compares its strerror text with the error that run() and spawn()
  // return.
  int error;
};

class StartFailureTable : public ::testing::TestWithParam<StartFailure> {};

// A program that cannot be started is a failed result, not a child with some exit code, although
// the cause may only show up once the new process tries to execute it. Both entry points have to
// give the same text for the same cause.
TEST_P(StartFailureTable, FailsWithTheSystemText) {
  const StartFailure& c = GetParam();
  RunOptions options;
  options.argv = c.argv;
  options.cwd = c.cwd;
  options.env = c.env;
  auto result = run(options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::strerror(c.error));

  SpawnOptions spawn_options;
  spawn_options.argv = c.argv;
  spawn_options.cwd = c.cwd;
  spawn_options.env = c.env;
  auto child = spawn(spawn_options);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), std::strerror(c.error));
}

// In missing_cwd the program itself exists, so ENOENT can only come from the folder. In
// not_executable the file exists but has no execute permission, which gives EACCES instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTable,
    ::testing::Values(
        StartFailure{"not_in_path", {"lumora-no-such-program"}, {}, {}, ENOENT},
        StartFailure{"not_in_given_path", {"sh"}, {}, std::vector<std::string>{"PATH=/nonexistent"},
                     ENOENT},
        StartFailure{"missing_absolute", {"/nonexistent/program"}, {}, {}, ENOENT},
        StartFailure{"not_executable", {"/etc/passwd"}, {}, {}, EACCES},
        StartFailure{"missing_cwd", sh("true"), std::filesystem::path("/nonexistent/dir"), {},
                     ENOENT},
        StartFailure{"empty_argv", {}, {}, {}, EINVAL}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Run, DrainsMegabytesOnBothStreamsAndStdinAtOnce) {
  // stdin, stdout and stderr all far beyond a pipe's buffer: any order of
  // blocking reads or writes would deadlock.
  constexpr std::size_t kIn = 5'000'000;
  RunOptions options;
  // The stderr writer runs in the background beside cat, so both streams fill while stdin is still
  // being fed. The final wait matters: background processes left in the group are killed when the
  // shell exits, which could cut the 3,000,000 bytes short.
  options.argv = sh("(head -c 3000000 /dev/zero | tr '\\0' e >&2) & cat; wait");
  options.stdin_data = std::string(kIn, 'i');
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->out.size(), kIn);
  EXPECT_EQ(result->out.find_first_not_of('i'), std::string::npos);
  EXPECT_EQ(result->err.size(), 3'000'000u);
  EXPECT_EQ(result->err.find_first_not_of('e'), std::string::npos);
}

TEST(Run, OutputBeyondTheCapIsDroppedWhileTheChildGoesOn) {
  RunOptions options;
  options.argv = sh("head -c 5000 /dev/zero | tr '\\0' x; echo done >&2");
  // The limit counts for each stream by itself: of 5000 bytes on stdout the first 1000 are kept,
  // yet the 5 bytes of "done\n" on stderr still arrive whole and unmarked. The exit status is not
  // affected by the dropped output.
  options.max_output_bytes = 1000;
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->out, std::string(1000, 'x'));
  EXPECT_TRUE(result->out_truncated);
  EXPECT_EQ(result->err, "done\n");
  EXPECT_FALSE(result->err_truncated);
}

TEST(Run, LineCallbacksSeeEveryLine) {
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  RunOptions options;
  options.argv = sh("printf 'a\\nbb\\n\\nlast'; printf 'e1\\n' >&2");
  options.on_stdout_line = [&](std::string_view line) { out_lines.emplace_back(line); };
  options.on_stderr_line = [&](std::string_view line) { err_lines.emplace_back(line); };
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  // Lines come without their newline, an empty line is reported as "", and the unfinished "last"
  // is delivered too once the stream ends. The captured text keeps the newlines as written.
  EXPECT_EQ(out_lines, (std::vector<std::string>{"a", "bb", "", "last"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"e1"}));
  EXPECT_EQ(result->out, "a\nbb\n\nlast");
}

TEST(Run, NiceIsAddedInTheChild) {
  // getpriority may rightly return -1 as a niceness, so only errno tells a failure apart, and it
  // has to be cleared before the call.
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  RunOptions options;
  options.argv = {"nice"};  // prints its own niceness
  options.nice = 5;
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  // The kernel caps niceness at 19: starting from 0 the child prints 5, and starting from 17 the
  // sum of 22 becomes 19.
  EXPECT_EQ(result->out, std::to_string(std::min(ours + 5, 19)) + "\n");
}

TEST(Run, DeadlineKillsTheProgram) {
  RunOptions options;
  options.argv = {"sleep", "30"};
  options.timeout = 100ms;
  const auto started = Clock::now();
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_LT(Clock::now() - started, kPrompt);
  // A kill at the deadline counts as timed_out and not as signaled, while the signal field still
  // says what ended the program.
  EXPECT_EQ(result->ending, Ending::timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_FALSE(result->success());
}

// The script prints its background grandchild's pid first; that grandchild
// holds the output pipes open for 30 s.
struct GroupCase {
  const char* name;
  bool deadline;  // else the shutdown signal, raised once the pid is known
};

class GroupKill : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupKill, KillsTheWholeGroupAndReturnsPromptly) {
  runtime::ShutdownSignal shutdown;
  pid_t grandchild = 0;
  RunOptions options;
  // Both sleeps belong to the shell's group. Killing the shell alone would leave the background
  // one holding stdout, and the run could not see end of file for 30 s.
  options.argv = sh("sleep 30 & echo $!; sleep 30");
  if (GetParam().deadline) {
    // Long enough for a loaded machine to start the shell and print the pid.
    options.timeout = 3s;
  } else {
    options.shutdown = &shutdown;
  }
  // Called while run() is still going on. Raising the signal only after the pid has been read
  // guarantees that the grandchild exists by then, so the shutdown case really tests the group
  // kill and not an early stop.
  options.on_stdout_line = [&](std::string_view line) {
    if (grandchild == 0) grandchild = std::stoi(std::string(line));
    if (!GetParam().deadline) shutdown.raise();
  };
  const auto started = Clock::now();
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_LT(Clock::now() - started, kPrompt);
  EXPECT_EQ(result->ending, GetParam().deadline ? Ending::timed_out : Ending::shutdown);
  // Checked before the pid is used: 0 would mean that no line arrived before the run ended.
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(becomes_gone(grandchild));
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupKill,
                         ::testing::Values(GroupCase{"deadline", true}, GroupCase{"shutdown", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A stop requested beforehand is still an ok result with the ending shutdown, not an error, so
// callers have to look at the ending. The empty output shows that the script never ran.
TEST(Run, RaisedShutdownStartsNothing) {
  runtime::ShutdownSignal shutdown;
  shutdown.raise();
  RunOptions options;
  options.argv = sh("echo started");
  options.shutdown = &shutdown;
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->ending, Ending::shutdown);
  EXPECT_EQ(result->out, "");
}

TEST(Run, NormalExitKillsBackgroundGrandchildrenInTheGroup) {
  RunOptions options;
  options.argv = sh("sleep 30 & echo $!");
  const auto started = Clock::now();
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_LT(Clock::now() - started, kPrompt);
  EXPECT_TRUE(result->success());
  // The background sleep held stdout open when the shell exited. Killing the group closes that
  // last writer, so the stream reaches a true end of file and the output counts as complete.
  EXPECT_FALSE(result->output_incomplete);
  EXPECT_TRUE(becomes_gone(std::stoi(result->out)));
}

TEST(Run, DescendantThatLeftTheGroupDoesNotHoldTheRun) {
  // The script waits until the descendant has its own session (and so its
  // own group), then exits; the descendant keeps the pipes for 30 s.
  testing::Sandbox sandbox;
  RunOptions options;
  // The outer $1 is the pid file, handed to the inner shell as its $0. The inner shell writes its
  // own pid there and then execs sleep, which keeps that pid, so the number read back names the
  // process holding the pipes. The loop waits for a file with content, not merely an existing one.
  options.argv = sh("setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$1\" & "
                    "while [ ! -s \"$1\" ]; do sleep 0.01; done; cat \"$1\"");
  options.argv.push_back("sh");
  options.argv.push_back(sandbox.path("escaped.pid").string());
  const auto started = Clock::now();
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_LT(Clock::now() - started, kPrompt);
  EXPECT_TRUE(result->success());
  // The group kill cannot reach a process in another session, so end of file never comes in time.
  // The run returns regardless and says so with this flag; the program's own success is judged
  // separately.
  EXPECT_TRUE(result->output_incomplete);
  const pid_t escaped = std::stoi(result->out);
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);
}

// ---- spawn -----------------------------------------------------------------

std::string read_some(int fd, std::size_t want) {
  // Returns at least `want` bytes unless end of file or an error comes first. It can return more,
  // since one read takes whatever is there up to 4096 bytes.
  std::string text;
  char buffer[4096];
  while (text.size() < want) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(Spawn, TalksOverPipesAndEndsWithEof) {
  auto child = spawn(SpawnOptions{{"cat"}, {}, {}, 0});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->pgid, child->pid);
  ASSERT_TRUE(write_all(*child, "hello\n").ok());
  EXPECT_EQ(read_some(child->stdout_fd.get(), 6), "hello\n");
  ASSERT_TRUE(write_all(*child, "again\n").ok());
  EXPECT_EQ(read_some(child->stdout_fd.get(), 6), "again\n");
  // Closing our end is what gives cat its end of file. It then exits, its stdout closes, and the
  // next read returns nothing instead of blocking.
  child->stdin_fd.reset();
  EXPECT_EQ(read_some(child->stdout_fd.get(), 1), "");
  EXPECT_EQ(wait(*child), 0);
  // The first wait has already reaped the process, so the second must answer from a remembered
  // status and not ask the kernel again.
  EXPECT_EQ(wait(*child), 0);
}

TEST(Spawn, KillGroupEndsTheChildAndIsIdempotent) {
  auto child = spawn(SpawnOptions{sh("sleep 30 & echo $!; sleep 30"), {}, {}, 0});
  ASSERT_TRUE(child.ok()) << child.error();
  // The pid may arrive in pieces, so reading goes on until the newline; parsing earlier could
  // yield a shortened number and point at another process.
  std::string line = read_some(child->stdout_fd.get(), 1);
  while (!line.empty() && line.back() != '\n') line += read_some(child->stdout_fd.get(), 1);
  const pid_t grandchild = std::stoi(line);
  kill_group(*child);
  kill_group(*child);
  // A death by signal is returned as the negative signal number, here -9, which keeps it apart
  // from exit codes of 0 and above.
  EXPECT_EQ(wait(*child), -SIGKILL);
  kill_group(*child);  // after reaping: nothing is sent
  EXPECT_TRUE(becomes_gone(grandchild));
}

TEST(Spawn, WritingToAChildThatClosedStdinFailsWithoutSigpipe) {
  auto child = spawn(SpawnOptions{{"true"}, {}, {}, 0});
  ASSERT_TRUE(child.ok()) << child.error();
  // Waiting first makes sure that the pipe's reading end is closed. Written while the child still
  // lived, the text could land in the pipe's buffer and the call would succeed. SIGPIPE at its
  // default would end the whole test process.
  EXPECT_EQ(wait(*child), 0);
  auto written = write_all(*child, "nobody reads this");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), std::strerror(EPIPE));
}

TEST(Spawn, DroppingAChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto child = spawn(SpawnOptions{{"sleep", "30"}, {}, {}, 0});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid;
    // Ownership goes along with the move: the source is left with pid -1, so its destructor has
    // nothing to end. `moved` is destroyed at the end of this block and has to kill and reap the
    // child there.
    Child moved = std::move(*child);
    EXPECT_EQ(child->pid, -1);
  }
  // Reaped by us, so the pid is gone at once (no zombie left behind).
  EXPECT_NE(::kill(pid, 0), 0);
  // Signal 0 only probes for existence, and a zombie would still answer it with success. ESRCH
  // therefore shows that the child was reaped and not just killed.
  EXPECT_EQ(errno, ESRCH);
}

TEST(Spawn, OnlyStandardDescriptorsAreInherited) {
  // A descriptor of ours without CLOEXEC must still not reach the child.
  const int leaked = ::dup(STDERR_FILENO);
  ASSERT_GE(leaked, 3);
  RunOptions options;
  options.argv = sh("ls /proc/self/fd");
  auto result = run(options);
  ::close(leaked);
  ASSERT_TRUE(result.ok()) << result.error();
  // 0, 1, 2 and the descriptor ls opens to list the folder.
  EXPECT_EQ(result->out, "0\n1\n2\n3\n");
}

// ---- children die with us ---------------------------------------------------

// Reads one decimal number the helper process writes to `fd`.
pid_t read_pid(int fd) {
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') text += c;
  // End of file before any digit gives -1, which running() treats as not running, so a helper that
  // failed early fails the check instead of probing a wrong pid.
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool running(pid_t pid) { return pid > 0 && !process_gone(pid); }

TEST(ParentDeath, ChildrenDieWhenTheirParentIsKilled) {
  // run() and spawn() both have to tie the child to this process's life, so the same kill is tried
  // on each.
  for (const bool long_lived : {false, true}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      // A process of ours with one child, killed below without a chance to
      // clean up: a run() that never ends, or a spawn()ed long-lived child.
      ::close(report[0]);
      if (long_lived) {
        // The Child has to stay in scope during the pause, since its destructor would end the
        // process before the helper is killed.
        auto child = spawn(SpawnOptions{{"sleep", "300"}, {}, {}, 0});
        if (!child.ok()) ::_exit(1);
        const std::string line = std::to_string(child->pid) + "\n";
        (void)!::write(report[1], line.data(), line.size());
        ::pause();
      }
      // Children get no descriptor of ours: the script reaches the report
      // pipe through /proc.
      RunOptions options;
      // $$ keeps its value through the final exec, so the reported pid is that of the sleep.
      // Descriptor 3 is closed before that exec, so the sleep does not keep the report pipe open.
      options.argv = sh("exec 3>/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(report[1]) +
                        "; echo $$ >&3; exec 3>&-; exec sleep 300");
      (void)run(options);
      ::_exit(0);
    }
    ::close(report[1]);
    // With our own writing end closed, a helper that exits without reporting ends this read
    // instead of leaving it blocked.
    const pid_t child = read_pid(report[0]);
    ::close(report[0]);
    ASSERT_TRUE(running(child)) << (long_lived ? "spawn" : "run");
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    EXPECT_TRUE(becomes_gone(child)) << "the child outlived its parent (" << (long_lived ? "spawn" : "run") << ")";
    ::kill(child, SIGKILL);
  }
}

// The first children of a process, started by many threads at once: each
// thread may set up the forking thread, and only one of them may win.
TEST(Launch, ManyThreadsStartingTheFirstChildrenAtOnceAllSucceed) {
  // A process can start its first child only once, so each round forks a fresh helper to repeat
  // the race.
  for (int round = 0; round < 8; ++round) {
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      // Holds the threads back until all twelve exist; otherwise the earliest could finish its
      // start before the last was created.
      std::atomic<bool> go{false};
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
          while (!go.load()) std::this_thread::yield();
          RunOptions options;
          options.argv = {"true"};
          auto result = run(options);
          // Failures are only counted here, because a GoogleTest failure recorded in the helper
          // would not reach the parent. The exit status carries the outcome across.
          if (!result.ok() || !result->success()) ++failed;
        });
      }
      go = true;
      for (auto& thread : threads) thread.join();
      ::_exit(failed.load() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": the helper died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": a start failed";
  }
}

// Starting a child must not copy our page tables as fork() does: afterwards
// every page of ours would fault on its next write, and in the application
// that is tens of milliseconds of the window's main thread per child.
TEST(Launch, StartingAChildLeavesOurPagesWritable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the build with AddressSanitizer starts children with fork()";
#endif
  // With 4096-byte pages this comes to 64 MiB, enough for copied page tables to stand out clearly
  // from stray faults.
  constexpr std::size_t kPages = 16384;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = kPages * page;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  ::madvise(memory, bytes, MADV_NOHUGEPAGE);  // one fault per page, not per huge page
  // Volatile keeps the compiler from dropping writes whose values are never read.
  auto* data = static_cast<volatile char*>(memory);
  const auto write_every_page = [&](char value) {
    for (std::size_t i = 0; i < bytes; i += page) data[i] = value;
  };
  const auto faults = [] {
    // Counts this thread alone, so faults taken by other threads do not blur the difference.
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  // Gives each page its own memory before the start. Without this the later pass would fault on
  // first use, whatever the start had done.
  write_every_page(1);

  RunOptions options;
  options.argv = {"true"};
  auto result = run(options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->success());

  const long before = faults();
  write_every_page(2);
  const long after = faults();
  ::munmap(memory, bytes);
  // At most 1/16 of the pages may fault, so fewer than 1024 of 16384; after a fork() nearly all of
  // them would.
  EXPECT_LT(after - before, static_cast<long>(kPages / 16)) << "writes after the start faulted as after fork()";
}

TEST(ParentDeath, ALongLivedChildOutlivesTheThreadThatStartedIt) {
  // The kernel's parent-death signal follows the thread that forked; pool
  // threads end after ten idle seconds, and the agent must not end with one.
  Result<Child> child = os_failure(EINVAL);
  std::thread starter([&] { child = spawn(SpawnOptions{{"sleep", "300"}, {}, {}, 0}); });
  starter.join();
  ASSERT_TRUE(child.ok()) << child.error();
  // Leaves time for a signal tied to the ended thread to arrive; checking right after the join
  // could pass too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(running(child->pid));
  kill_group(*child);
  EXPECT_EQ(wait(*child), -SIGKILL);
}

TEST(ChildrenRecord, WhatAKilledProcessLeftRunningEndsOnTheNextStart) {
  testing::Sandbox sandbox;
  const std::filesystem::path records = sandbox.path("running-children");
  const std::filesystem::path orphan_file = sandbox.path("orphan.pid");
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // The engine dies with this process, but what it started in the
    // background (its own child) does not: the record is what finds it.
    record_children_in(records);
    RunOptions options;
    // The pid is written under another name and then moved into place, so once the file exists its
    // content is complete. The closing exec keeps the script's own process alive, so run() does
    // not return and kill the group before the helper is killed.
    options.argv = sh("sleep 300 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 300");
    options.argv.push_back("sh");
    options.argv.push_back(orphan_file.native());
    (void)run(options);
    ::_exit(0);
  }
  const auto until = Clock::now() + kPrompt;
  while (!std::filesystem::exists(orphan_file) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  const pid_t orphan = std::stoi(testing::read_file(orphan_file));
  // Shell and background sleep share one group and leave a single record, not one for each
  // process.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(records), std::filesystem::directory_iterator()), 1);
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(running(orphan)) << "the background child should have survived its killed parent";

  // A record of another group whose leader now is an unrelated process (its
  // id reused): that process must be left alone.
  auto unrelated = spawn(SpawnOptions{{"sleep", "300"}, {}, {}, 0});
  ASSERT_TRUE(unrelated.ok()) << unrelated.error();
  const std::string boot = testing::read_file("/proc/sys/kernel/random/boot_id");
  // The file is named after the group's leader and holds the boot id on its first line, then the
  // leader's pid, its session and a last number. Boot id, pid and session all fit the running
  // process here, so that last number alone has to reveal that the record is not about it.
  std::ofstream(records / std::to_string(unrelated->pid))
      << boot.substr(0, boot.find('\n')) << "\n" << unrelated->pid << " " << ::getsid(0) << " 1\n";

  end_recorded_children(records);
  EXPECT_TRUE(becomes_gone(orphan));
  EXPECT_TRUE(running(unrelated->pid)) << "a reused process id was hit";
  // The stale record is removed as well, although its process was spared.
  EXPECT_TRUE(std::filesystem::is_empty(records));
  ::kill(orphan, SIGKILL);
}

// ---- find_in_path ----------------------------------------------------------

TEST(FindInPath, FindsExecutableRegularFilesOnly) {
  testing::Sandbox sandbox;
  const auto tool = sandbox.write_file("first/tool", "#!/bin/sh\n");
  sandbox.make_dir("second/tool");  // a directory is no program
  const auto runnable = sandbox.write_file("third/tool", "#!/bin/sh\n");
  std::filesystem::permissions(runnable, std::filesystem::perms::owner_all);
  // The list also holds an empty entry and a relative one. Neither may stop the search before it
  // reaches the third folder.
  const std::string dirs = sandbox.path("first").string() + ":" + sandbox.path("second").string() +
                           "::relative:" + sandbox.path("third").string();

  // The first match lacks execute permission and the second is a directory, so the search goes on
  // to the third. Once the first is made executable, it wins by its place in the list.
  EXPECT_EQ(find_in_path("tool", dirs), runnable);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  EXPECT_EQ(find_in_path("tool", dirs), tool);
  EXPECT_EQ(find_in_path("sh", "/nonexistent:/bin"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(find_in_path("sh", ""), std::nullopt);
  // A name with a slash is refused even though joining it to "/" would give an existing program.
  EXPECT_EQ(find_in_path("bin/sh", "/"), std::nullopt);
  EXPECT_EQ(find_in_path("", "/bin"), std::nullopt);
}

}  // namespace
}  // namespace lumora::process
