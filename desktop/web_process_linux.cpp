#include "desktop/web_process.h"

#include <execinfo.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

namespace lumora::desktop {

namespace {

using Handler = void (*)(int, siginfo_t*, void*);

std::atomic<Handler> wrapped_handler{nullptr};

void keeping_errno(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  wrapped_handler.load(std::memory_order_acquire)(signal, info, context);
  errno = saved;
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What each fatal signal did before ours, by signal number.
struct sigaction previous_actions[NSIG];

std::atomic_flag reported = ATOMIC_FLAG_INIT;

// Only what a signal handler may call from here on: write, no allocation.
void write_text(const char* text) {
  const size_t length = std::strlen(text);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

void write_number(unsigned long long value, unsigned base) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  *--at = '\0';
  do {
    *--at = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  if (base == 16) write_text("0x");
  write_text(at);
}

void report(int signal, const siginfo_t* info) {
  write_text("[web process] fatal signal ");
  write_number(static_cast<unsigned>(signal), 10);
  const char* name = sigabbrev_np(signal);
  write_text(" (SIG");
  write_text(name ? name : "?");
  write_text("), code ");
  if (info->si_code < 0) write_text("-");
  write_number(static_cast<unsigned>(info->si_code < 0 ? -info->si_code : info->si_code), 10);
  if (info->si_code > 0 && signal != SIGABRT) {
    write_text(", address ");
    write_number(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  }
  char thread[17] = {};
  prctl(PR_GET_NAME, thread, 0, 0, 0);
  write_text(", in thread \"");
  write_text(thread);
  write_text("\" (");
  write_number(static_cast<unsigned>(gettid()), 10);
  write_text(")\n");
  void* frames[64];
  const int count = backtrace(frames, static_cast<int>(std::size(frames)));
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  write_text("[web process] end of backtrace\n");
}

// Runs the handler that was there before ours; true when it dealt with the
// signal, which it shows by leaving ours installed.
bool handled_before(int signal, siginfo_t* info, void* context);

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  if (handled_before(signal, info, context)) {
    errno = saved;
    return;
  }
  // Two threads failing at once: the first one's account is enough.
  if (!reported.test_and_set()) report(signal, info);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // A fault happens again on return and ends the process; a signal that was
  // sent (an abort, a kill) has to be sent again.
  if (info->si_code <= 0) raise(signal);
  errno = saved;
}

bool handled_before(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_actions[signal];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction == nullptr) return false;
    previous.sa_sigaction(signal, info, context);
  } else {
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return false;
    previous.sa_handler(signal);
  }
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &on_fatal_signal;
}

}  // namespace

bool report_fatal_signals() {
  // backtrace loads libgcc the first time, which allocates: not in a handler.
  void* frame = nullptr;
  backtrace(&frame, 1);
  bool all = true;
  for (const int signal : kFatalSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) {
      all = false;
      continue;
    }
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &on_fatal_signal) continue;
    previous_actions[signal] = current;
    struct sigaction ours {};
    ours.sa_sigaction = &on_fatal_signal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    if (sigaction(signal, &ours, nullptr) != 0) all = false;
  }
  return all;
}

int thread_suspend_signal(const char* configured) {
  int signal = SIGUSR1;
  // JavaScriptCore takes whatever sscanf's %d finds; so must we, to name the
  // same signal.
  if (configured) {
    int parsed = 0;
    if (std::sscanf(configured, "%d", &parsed) == 1) signal = parsed;
  }
  return signal;
}

bool keep_errno_across(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction == nullptr) return false;
  if (current.sa_sigaction == &keeping_errno) return false;
  Handler expected = nullptr;
  if (!wrapped_handler.compare_exchange_strong(expected, current.sa_sigaction, std::memory_order_acq_rel)) return false;
  struct sigaction wrapper = current;
  wrapper.sa_sigaction = &keeping_errno;
  if (sigaction(signal, &wrapper, nullptr) != 0) {
    wrapped_handler.store(nullptr, std::memory_order_release);
    return false;
  }
  return true;
}

std::filesystem::path web_extension_folder() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return {};
  return (executable.parent_path() / LUMORA_WEB_EXTENSION_FROM_BIN).lexically_normal();
}

}  // namespace lumora::desktop
