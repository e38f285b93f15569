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

// The journal of a restore that is writing the project, beside the history
// state: a crash leaves it behind, and the next start finishes the restore.
inline constexpr std::string_view kRestoreJournalFile = "history-restore.json";
inline constexpr std::string_view kRestoreJournalUnreadable = "Interrupted restore left a journal that cannot be read";
inline constexpr std::string_view kInterruptedRestoreEdited =
    "Interrupted restore was not finished: a file was edited since, ";

// Records a safety version of the project as it is, then writes `version`
// into the project and records it. The writing pass holds `registry` (the
// project registry lock, so no file write of the user's interleaves) and
// then the history lock; every file is replaced atomically, and the restore
// is journalled before the first one, so that a crash leaves a journal that
// `resume_restore` finishes: never a document mixing two versions.
Result<SnapshotInfo> restore(const Location& location, std::string_view version,
                             runtime::PoisonMutex<>& registry);

// Finishes a restore that a crash cut off, from its journal: the files not
// yet written are written, the version is recorded, the journal goes. A file
// edited since (neither its content from before nor the version's) stops it
// with kInterruptedRestoreEdited and its path; the journal goes then too,
// and the safety version keeps the document from before. Nothing to do
// without a journal.
Status resume_restore(const Location& location);

Status retry(const Location& location);

// {archivePath, blockedReason, includePrompt, pending, repositoryPath, warning}
Result<Json> status(const Location& location);

}  // namespace lumora::history
