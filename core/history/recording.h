// The recording transaction: every history version is committed by it.
//
// An operation is first queued with its whole patch in the history state,
// then committed without touching the work tree: the commit is built in an
// in-memory index under Git's own index.lock, the branch moves by
// compare-and-swap, a staging index is renamed over the repository's index,
// and only then is the operation marked completed. A crash anywhere leaves a
// queued operation that a later call commits, or a commit that a later call
// recognises by its trailer and completes without committing twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/history/repository.h"
#include "core/history/state.h"

namespace lumora::history {

inline constexpr std::string_view kTrailerPrefix = "Lumora-Operation: ";
inline constexpr std::string_view kLockContentPrefix = "codex-lumora:";

inline constexpr std::string_view kHeadMoved =
    "History retry paused: branch or HEAD changed. Captured changes remain available in "
    ".dazazuridur/history-state.json";
inline constexpr std::string_view kMissingIndexPath = "Missing index path";
inline constexpr std::string_view kIndexBusy = "Git index is busy: ";
inline constexpr std::string_view kBranchChanged = "Branch changed while preparing history";
inline constexpr std::string_view kForeignIndexLock =
    "Git index is busy; retry after the external Git operation finishes";
inline constexpr std::string_view kIndexChangedDuringRecovery =
    "Git index changed during interrupted history recording; preserve staged changes and resolve the index first";
inline constexpr std::string_view kPausedOperation = "History paused during a Git merge, rebase or other operation";
inline constexpr std::string_view kPausedConflicts = "History paused: resolve Git conflicts first";
inline constexpr std::string_view kPausedStaged = "History paused: commit or unstage externally staged changes first";

// One history version.
struct SnapshotInfo {
  std::string id;       // commit id, 40 hex digits
  std::string message;  // the whole message, trailer included
  std::int64_t timestamp = 0;
  std::vector<std::string> labels;
  std::vector<std::string> changed_files;
};

// As the front end receives it: keys in alphabetical order.
Json snapshot_info_json(const SnapshotInfo& info);

// The last version committed during a call, or none when nothing was.
using Recording = Result<std::optional<SnapshotInfo>>;

std::string trailer(std::string_view id);

// The caller holds the history lock of the repository for both.
Recording record_locked(const Location& location, std::string id, std::string message, Patch patch);
Recording drain(const Location& location, State& state);

// Finishes or cleans up after a recording of `op` that was cut off.
Status recover_index(git_repository* repo, const Operation& op);

// Nothing, or why history must not write to Git now.
Status safe(git_repository* repo);

struct TransactionPaths {
  std::filesystem::path index;    // the repository's index file
  std::filesystem::path lock;     // index.lock
  std::filesystem::path staging;  // index.lumora-<sha1 of the id>.tmp
};
Result<TransactionPaths> transaction_paths(git_repository* repo, std::string_view id);

}  // namespace lumora::history
