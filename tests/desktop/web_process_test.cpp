/*
 * Checks signal handling for the web process with real signals: a wrapper that restores errno
 * around the thread suspension handler, and a reporter that writes an account of a fatal signal
 * before the process dies. Both call the handler that was there before them, so the tests install
 * their own handler first and the code under test second. Signals that end the process are tried
 * in a child; the others are raised in place and their actions reset afterwards.
 */
#include "desktop/web_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace lumora::desktop {
namespace {

int handled = 0;

// As JavaScriptCore's suspension handler ends: in sigsuspend, which always
// leaves errno at EINTR.
void suspending_handler(int, siginfo_t*, void*) {
  ++handled;
  errno = EINTR;
}

void install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(signal, &action, nullptr), 0);
}

// errno as the interrupted code finds it after the signal.
int errno_after_signal(int signal) {
  errno = 0;
  // raise returns only after the handler has run on this same thread, so the errno read next is
  // what the handler or its wrapper left.
  raise(signal);
  return errno;
}

TEST(WebProcess, TheSuspensionSignalKeepsTheInterruptedThreadsErrno) {
  constexpr int kSignal = SIGUSR2;
  install(kSignal, &suspending_handler);
  EXPECT_EQ(errno_after_signal(kSignal), EINTR);  // the fault, unwrapped

  ASSERT_TRUE(keep_errno_across(kSignal));
  // The unwrapped run above has already counted once.
  handled = 0;
  EXPECT_EQ(errno_after_signal(kSignal), 0);
  EXPECT_EQ(handled, 1);  // the original handler still runs, once

  struct sigaction now {};
  ASSERT_EQ(sigaction(kSignal, nullptr, &now), 0);
  // The wrapper must keep both flags: without SA_SIGINFO the handler would get no siginfo, and
  // without SA_RESTART interrupted system calls could start to fail with EINTR.
  EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_RESTART), SA_SIGINFO | SA_RESTART);

  EXPECT_FALSE(keep_errno_across(kSignal));  // not wrapped twice
  EXPECT_EQ(errno_after_signal(kSignal), 0);
  EXPECT_EQ(handled, 2);
  signal(kSignal, SIG_DFL);
}

TEST(WebProcess, NothingIsWrappedWithoutAHandlerTakingSiginfo) {
  signal(SIGURG, SIG_DFL);
  EXPECT_FALSE(keep_errno_across(SIGURG));
  EXPECT_FALSE(keep_errno_across(-1));
}

TEST(WebProcess, TheSignalIsReadAsJavaScriptCoreReadsIt) {
  EXPECT_EQ(thread_suspend_signal(nullptr), SIGUSR1);
  EXPECT_EQ(thread_suspend_signal(""), SIGUSR1);
  EXPECT_EQ(thread_suspend_signal("none"), SIGUSR1);
  EXPECT_EQ(thread_suspend_signal("12"), 12);
  EXPECT_EQ(thread_suspend_signal(" 34x"), 34);  // sscanf's %d, leading space and trailing text included
}

// Each fatal signal's action, put back when the test ends.
class FatalSignalsKept {
 public:
  FatalSignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &kept_[i]);
  }
  ~FatalSignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &kept_[i], nullptr);
  }

 private:
  static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
  struct sigaction kept_[std::size(kSignals)] {};
};

// Uses write rather than stdio because it is called inside a signal handler, where only
// async-signal-safe functions are allowed.
void say(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

// As JavaScriptCore's handler ends for a fault that is not its own.
void giving_up_handler(int signal, siginfo_t*, void*) {
  say("the earlier handler gave up\n");
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  // With the default action back in place, returning lets a faulting instruction run again and end
  // the process.
  sigaction(signal, &fallback, nullptr);
}

void fault() {
  // volatile on both the pointer and its target keeps the compiler from seeing a write to a known
  // null and dropping or replacing it.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

TEST(WebProcessDeathTest, AFatalSignalSaysWhichAndWhereBeforeTheProcessEnds) {
  struct Case {
    const char* name;
    bool earlier_handler_gives_up;
    void (*end)();
    int signal;
    const char* account;
  };
  const Case cases[] = {
      {"a fault", false, &fault, SIGSEGV,
       "\\[web process\\] fatal signal 11 \\(SIGSEGV\\), code 1, address 0x0, in thread \"[^\"]*\" \\([0-9]+\\)\n"},
      {"an abort", false, [] { std::abort(); }, SIGABRT, "\\[web process\\] fatal signal 6 \\(SIGABRT\\), code -6, in thread"},
      {"a signal the earlier handler leaves to us", true, [] { raise(SIGBUS); }, SIGBUS,
       "the earlier handler gave up\n\\[web process\\] fatal signal 7 \\(SIGBUS\\), code -6, in thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, so the death and the handlers it installs stay out of
    // this one. Exit status 3 is no death by signal, so a reporter that fails to install fails the
    // case.
    EXPECT_EXIT(
        {
          if (c.earlier_handler_gives_up) install(c.signal, &giving_up_handler);
          if (!report_fatal_signals()) std::exit(3);
          c.end();
        },
        testing::KilledBySignal(c.signal), std::string(c.account) + "(.|\n)*\\[web process\\] end of backtrace\n");
  }
}

int earlier_handled = 0;

TEST(WebProcess, ASignalTheEarlierHandlerDealsWithEndsNothingAndSaysNothing) {
  FatalSignalsKept kept;
  install(SIGFPE, [](int, siginfo_t*, void*) { ++earlier_handled; });
  ASSERT_TRUE(report_fatal_signals());
  testing::internal::CaptureStderr();
  errno = 0;
  raise(SIGFPE);
  // Copied at once, since the expectations below may change errno.
  const int errno_after = errno;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(earlier_handled, 1);
  EXPECT_EQ(errno_after, 0);
}

TEST(WebProcess, TheBuiltExtensionWrapsTheSuspensionSignalWhenLoaded) {
  FatalSignalsKept kept;  // the extension reports them too
  // The test binary sits one folder below the build as bin/lumora does, so
  // it finds the extension where the application does.
  const std::filesystem::path module = web_extension_folder() / "liblumora-web-process.so";
  ASSERT_TRUE(std::filesystem::exists(module)) << module;

  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &before), 0);
  // With the variable unset the signal falls back to SIGUSR1, the one the test handler is
  // installed on.
  unsetenv(kSuspendSignalVariable);
  // Installed before initialize runs, because only a handler that is already there can be wrapped.
  install(SIGUSR1, &suspending_handler);
  void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(loaded, nullptr) << dlerror();
  auto initialize = reinterpret_cast<void (*)(void*)>(dlsym(loaded, "webkit_web_extension_initialize"));
  ASSERT_NE(initialize, nullptr);
  initialize(nullptr);
  handled = 0;
  EXPECT_EQ(errno_after_signal(SIGUSR1), 0);
  EXPECT_EQ(handled, 1);
  sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace lumora::desktop
