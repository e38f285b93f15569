// The document as history sees it: the project's files now (`capture`), the
// files HEAD holds under the document prefix (`tree_files`), what differs
// (`snapshot_patch`), and the rules for what history never records. Nothing
// here writes to the project or the repository.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/base/fd.h"
#include "core/base/result.h"
#include "core/history/git.h"
#include "core/history/repository.h"
#include "core/history/state.h"
#include "core/projects/snapshot.h"

namespace lumora::history {

inline constexpr std::string_view kTrackedSymlink = "History does not modify tracked symbolic links";

// Project-relative path -> whole content, sorted by path bytes.
using FileMap = projects::Snapshot;

// The path lies in a folder history never records (.git, the system's own
// folders, dependency and environment folders), at any depth.
bool internal(std::string_view path);
// Build output, a secret (.env, .env.*) or an internal file.
// A PDF is build output only beside its .tex source (`root` is looked at).
bool generated(const std::filesystem::path& root, std::string_view path);
// Generated, and HEAD does not track it (every failure answers true).
bool untracked_output(const Location& location, std::string_view path);

// The executable bit of project files, as git records it with core.fileMode
// true: 100755 for a regular file its owner may run, 100644 for another.
// Nothing when the repository says core.fileMode false (the recorded mode
// then stays), or when the path is no regular file; links are not followed.
class DiskModes {
 public:
  DiskModes(git_repository* repo, const std::filesystem::path& root);
  std::optional<git_filemode_t> mode(std::string_view path) const;
  // The same from a status already taken (links not followed).
  std::optional<git_filemode_t> mode_of(const struct stat& status) const;

 private:
  bool honoured_ = true;
  Fd root_fd_;
};

// A recorded mode as one of the two DiskModes gives (100664 is not
// executable).
git_filemode_t executable_or_not(std::uint32_t mode);

// The tree of HEAD's commit; null when there is none or it cannot be read.
Tree head_tree(git_repository* repo);

// One tracked file of HEAD: its blob id and mode.
struct TrackedEntry {
  git_oid id;
  git_filemode_t mode;
};
using TrackedEntries = std::map<std::string, TrackedEntry, std::less<>>;

// The blobs of `tree` under the document prefix, keyed by project-relative
// path, without reading their contents. Internal paths are left out; a
// tracked symbolic link fails with kTrackedSymlink.
Result<TrackedEntries> tracked_entries(git_repository* repo, std::string_view prefix, const git_tree* tree);

// The same files with their contents; no tree gives the empty map.
Result<FileMap> tree_files(git_repository* repo, const std::filesystem::path& root, const git_tree* tree);

// The contents of those tracked files whose paths `patch` names: what a
// message about the patch reads, without the rest of the tree's blobs.
Result<FileMap> tree_files(git_repository* repo, const TrackedEntries& entries, const Patch& patch);

// The document now: the project walked with the default snapshot policy,
// plus every file HEAD tracks (also in hidden folders or with by-product
// extensions), minus untracked files that are generated or ignored.
Result<FileMap> capture(const Location& location);

// `files` against HEAD: changed and added files with their bytes, deleted
// tracked files with none.
Result<Patch> snapshot_patch(const Location& location, FileMap files);

// snapshot_patch(capture()) without reading the tracked files the stat cache
// (stat_cache.h) vouches for as unchanged since HEAD; the cache then holds
// the ids of the files this call saw. With `cache_saved`, the cache is written
// on another thread, done when that future is ready, so that a caller can
// record the patch meanwhile.
Result<Patch> capture_patch(const Location& location, std::future<void>* cache_saved = nullptr);

}  // namespace lumora::history
