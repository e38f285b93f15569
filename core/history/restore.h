// Acting on the history as a whole: bring the document back to an earlier
// version (`restore`), resume recording after a pause (`retry`), and report
// the history's state (`status`).
#pragma once

#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/history/recording.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::history {

inline constexpr std::string_view kRestoreCheckpointMessage = "docs(history): checkpoint before restore";
inline constexpr std::string_view kRestoreMessagePrefix = "docs(history): restore version ";
inline constexpr std::string_view kUntrackedWouldBeOverwritten = "Untracked file would be overwritten: ";
inline constexpr std::string_view kChangedSinceCheckpoint = "Files changed since the recovery checkpoint; retry restore";
inline constexpr std::string_view kMissingHead = "Missing HEAD";
inline constexpr std::string_view kReturnToBranch = "History retry paused: return to the original branch";
inline constexpr std::string_view kHeadChangedCapturedFile =
    "History retry paused: HEAD changed a captured file. Captured changes remain available in "
    ".dazazuridur/history-state.json";
inline constexpr std::string_view kInterrupted = "History recording was interrupted. Retry to record captured changes.";

// Records a safety version of the project as it is, then writes `version`
// into the project and records it. The writing pass holds `registry` (the
// project registry lock, so no file write of the user's interleaves) and
// then the history lock; every file is replaced atomically, so a crash
// leaves each file either old or new.
Result<SnapshotInfo> restore(const Location& location, std::string_view version,
                             runtime::PoisonMutex<>& registry);

Status retry(const Location& location);

// {archivePath, blockedReason, includePrompt, pending, repositoryPath, warning}
Result<Json> status(const Location& location);

}  // namespace lumora::history
