#include "core/base/crash_point.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lumora {

void crash_point(std::string_view name) {
  static const std::string armed = [] {
    const char* value = std::getenv(std::string(kCrashVariable).c_str());
    return std::string(value ? value : "");
  }();
  if (!armed.empty() && armed == name) ::kill(::getpid(), SIGKILL);
}

}  // namespace lumora
