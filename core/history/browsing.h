// The read side of the history and its labels: one page of versions, the
// differences between two versions, one file at a version, and labels as
// lightweight tags; plus the two user requests that write versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/history/recording.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::history {

inline constexpr std::string_view kRevwalkCreateFailed = "Failed to create revwalk: ";
inline constexpr std::string_view kPushHeadFailed = "Failed to push HEAD: ";
inline constexpr std::string_view kRevwalkError = "Revwalk error: ";
inline constexpr std::string_view kFindCommitFailed = "Failed to find commit: ";
inline constexpr std::string_view kInvalidFromId = "Invalid from_id: ";
inline constexpr std::string_view kInvalidToId = "Invalid to_id: ";
inline constexpr std::string_view kInvalidSnapshotId = "Invalid snapshot_id: ";
inline constexpr std::string_view kCommitNotFound = "Commit not found: ";
inline constexpr std::string_view kTreeError = "Tree error: ";
inline constexpr std::string_view kDiffError = "Diff error: ";
inline constexpr std::string_view kFileNotInSnapshot = "File not found in snapshot: ";
inline constexpr std::string_view kBlobError = "Blob error: ";
inline constexpr std::string_view kBinaryFile = "Binary file";
inline constexpr std::string_view kCreateLabelFailed = "Failed to create label: ";
inline constexpr std::string_view kLabelNotFound = "Label not found: ";
inline constexpr std::string_view kDeleteLabelFailed = "Failed to delete label: ";

// One file's difference between two versions.
struct FileDiff {
  std::string file_path;
  std::string status;  // "added", "deleted" or "modified"
  std::optional<std::string> old_content;
  std::optional<std::string> new_content;
};

// As the front end receives it: keys in alphabetical order.
Json file_diff_json(const FileDiff& diff);

Recording history_snapshot(const Location& location, std::string message);
// Versions that change the document, newest first; `offset` and `limit`
// count only those.
Result<std::vector<SnapshotInfo>> history_list(const Location& location, std::uint32_t limit, std::uint32_t offset);
Result<std::vector<FileDiff>> history_diff(const Location& location, std::string_view from, std::string_view to);
Result<std::string> history_file_at(const Location& location, std::string_view version, std::string_view path);
Result<SnapshotInfo> history_restore(const Location& location, std::string_view version,
                                     runtime::PoisonMutex<>& registry);
// A label is the lightweight tag refs/tags/<label>; its name must be a valid
// tag name, and removal never touches a reference outside refs/tags/.
Status history_add_label(const Location& location, std::string_view version, std::string_view label);
Status history_remove_label(const Location& location, std::string_view label);

}  // namespace lumora::history
