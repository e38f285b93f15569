// Named points inside transactions at which a test can stop the process as a
// crash would: with LUMORA_CRASH_AT set to a point's name, the process kills
// itself with SIGKILL when it reaches that point (no clean-up, no flushing).
// Unset, a point costs one comparison.
#pragma once

#include <string_view>

namespace lumora {

inline constexpr std::string_view kCrashVariable = "LUMORA_CRASH_AT";

void crash_point(std::string_view name);

}  // namespace lumora
