// Named points inside transactions at which a test can stop the process as a
// crash would: with LUMORA_CRASH_AT set to a point's name, the process kills
// itself with SIGKILL when it reaches that point (no clean-up, no flushing).
// Unset, a point costs one comparison.
#pragma once

#include <string_view>

namespace lumora {

inline constexpr std::string_view kCrashVariable = "LUMORA_CRASH_AT";

void crash_point(std::string_view name);

// While one lives, the points its thread reaches are also known as
// "<scope>:<name>": a transaction that runs another inside it (a restore
// records a version) can be stopped at the inner one's points without
// stopping every other caller of them first.
class CrashScope {
 public:
  explicit CrashScope(std::string_view scope);
  ~CrashScope();
  CrashScope(const CrashScope&) = delete;
  CrashScope& operator=(const CrashScope&) = delete;

 private:
  std::string_view outer_;
};

}  // namespace lumora
