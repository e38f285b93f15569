// Named points inside the history's transactions at which a test can stop
// the process as a crash would (see core/base/crash_point.h).
#pragma once

#include <array>
#include <string_view>

#include "core/base/crash_point.h"

namespace lumora::history {

using lumora::crash_point;
using lumora::CrashScope;
using lumora::kCrashVariable;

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

// A restore's points, in the order it reaches them. Between "restore-written"
// and "restore-recorded" lie the recording's points, reached inside the
// restore's scope as "restore:<point>".
inline constexpr std::string_view kRestoreJournalledPoint = "restore-journalled";  // nothing written yet
inline constexpr std::string_view kRestoreWritingPoint = "restore-writing";  // the first file written
inline constexpr std::string_view kRestoreWrittenPoint = "restore-written";  // every file written
inline constexpr std::string_view kRestoreRecordedPoint = "restore-recorded";  // committed, journal kept
inline constexpr std::string_view kRestoreScope = "restore";

}  // namespace lumora::history
