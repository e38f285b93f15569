// Named points inside the skills folder's transactions at which a test may
// stop the process, to prove that a cut-off install or import leaves every
// skill either old or new. Without a hook installed they cost one load.
#pragma once

#include <string_view>

namespace lumora::skills {

using CrashHook = void (*)(std::string_view point);

// Points: "staged" (every skill copied into staging), "backup-made <name>"
// (only where a swap cannot be atomic), "swapped <name>", "old-removed <name>".
void set_crash_hook(CrashHook hook);
void crash_point(std::string_view point);

}  // namespace lumora::skills
