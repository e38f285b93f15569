#include "desktop/web_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

}  // namespace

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
