// Named points inside the history's transactions at which a test can stop
// the process as a crash would: with LUMORA_CRASH_AT set to a point's name,
// the process kills itself with SIGKILL when it reaches that point (no
// clean-up, no flushing). Unset, a point costs one comparison.
#pragma once

#include <array>
#include <string_view>

namespace lumora::history {

inline constexpr std::string_view kCrashVariable = "LUMORA_CRASH_AT";

// The recording transaction's points, in the order it reaches them.
inline constexpr std::array<std::string_view, 8> kRecordingCrashPoints = {
    "queued",           // the operation is saved in the state file
    "index-locked",     // Git's index.lock is ours
    "commit-created",   // the commit object exists, no branch names it
    "staging-written",  // the new index waits beside the real one
    "branch-moved",     // the branch names the new commit
    "index-replaced",   // the new index is in place, the lock still held
    "step-finished",    // the lock is gone, the state not yet updated
    "completed-saved",  // the state names the operation as completed
};

// A restore's point between writing the first and the second file.
inline constexpr std::string_view kRestoreWritingPoint = "restore-writing";

void crash_point(std::string_view name);

}  // namespace lumora::history
