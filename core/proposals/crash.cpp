/*
 * Forwards crash points to the history's mechanism and makes an armed fault point return an error
 * instead.
 */
#include "core/proposals/crash.h"

#include <atomic>
#include <cstdlib>

#include "core/history/crash.h"

namespace lumora::proposals {

std::string file_written_point(std::size_t n) { return std::string(kFileWrittenPrefix) + std::to_string(n); }

void crash_point(std::string_view name) { history::crash_point(name); }

Status fault_point(std::string_view name) {
  struct Armed {
    std::string name;
    bool always = false;
  };
  // The environment is read once, at the first call; later changes to the variable have no effect.
  static const Armed armed = [] {
    const char* value = std::getenv(std::string(kFaultVariable).c_str());
    std::string text = value ? value : "";
    const bool always = text.ends_with(kFaultAlways);
    if (always) text.resize(text.size() - kFaultAlways.size());
    return Armed{text, always};
  }();
  static std::atomic<bool> spent{false};
  if (armed.name.empty() || armed.name != name) return {};
  // The name is compared first, so other points don't use up the single failure; the exchange lets
  // one thread take it.
  if (!armed.always && spent.exchange(true)) return {};
  return fail(std::string(kInjectedFault) + std::string(name));
}

}  // namespace lumora::proposals
