// What cloud sync keeps inside a project's ".lumora" folder: the lock that
// keeps two sync operations of a folder apart, the journal of a re-download
// that the next sync command settles after a crash, and the kept sets: the
// entries a re-download replaced ("sync-replaced") and the server versions an
// overwrite replaced ("sync-conflicts"), the latest ten of each.
//
// A project folder travels (zip, git, a shared folder), so everything under
// its ".lumora" is outside input: the journal is believed only when every
// name in it is one this code makes and its staging folder is the very one
// this computer made; everything is reached from a descriptor of the project
// folder without following a link, so nothing outside the folder is touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"
#include "core/sync/error.h"

namespace lumora::sync {

inline constexpr std::string_view kStateFolder = ".lumora";
inline constexpr std::string_view kReplacedSets = "sync-replaced";
inline constexpr std::string_view kConflictSets = "sync-conflicts";
inline constexpr std::string_view kJournalFile = "sync-journal.json";
// A journal that does not fit the folder is renamed to this prefix, the time
// and ".json", and left for the user to look at.
inline constexpr std::string_view kSetAsidePrefix = "sync-journal.rejected-";
inline constexpr std::string_view kLockFile = "sync.lock";
inline constexpr std::string_view kStagingPrefix = ".scrivora-staging-";
inline constexpr std::size_t kKeptSets = 10;

// "cannot keep local copies: .lumora/<which> in the project folder is a link
// or not a folder": nothing moves into a kept-set folder that is not ours.
std::string kept_sets_refused(std::string_view which);

// An exclusive lock on the folder's sync state, released when dropped (or
// when the process dies, so a crash never leaves it held).
class FolderLock {
 public:
  // Waits for the lock; nothing when the lock file cannot be made (a folder
  // that cannot be written holds no journal either).
  static std::optional<FolderLock> wait(const std::filesystem::path& root);
  // Takes the lock only when it is free at once.
  static std::optional<FolderLock> try_take(const std::filesystem::path& root);

 private:
  explicit FolderLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The names in the folder open on `dir_fd` ("." and ".." left out), in
// listing order, or the errno.
Result<std::vector<std::string>> list_folder_at(int dir_fd);

// The project folder open for *at() work (links on the way to it are the
// user's choice and followed), or the errno.
Result<Fd> open_project_root(const std::filesystem::path& root);

// ".lumora/<which>" beneath the project, made when missing, never through a
// link; a link or file in the way is refused with `kept_sets_refused`.
Result<Fd> open_kept_sets(int root_fd, std::string_view which);

// The names this code gives: ".scrivora-staging-<digits>" and kept sets
// "<YYYYMMDD-HHMMSS-mmm>[-server-<stamp>][.<n>]".
bool is_staging_name(std::string_view name);
bool is_kept_set_name(std::string_view name);

// The kept set's name for a time and an optional detail, before a counter.
std::string kept_set_stem(std::int64_t time_ms, std::string_view detail);

// A new, empty kept set under ".lumora/<which>": its name and folder.
struct KeptSet {
  std::string name;
  Fd folder;
};
Result<KeptSet> new_kept_set(int root_fd, std::string_view which, std::int64_t time_ms);

// Removes the oldest kept sets beyond the latest ten (names sort by time);
// only names in the kept-set form are counted or removed.
void prune_kept_sets(int root_fd, std::string_view which);

// Which folder a name stands for on this computer: a copy of the folder
// (another machine, a restored backup) has other numbers.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The record of a re-download in progress, written before each phase.
struct Journal {
  std::string phase;                  // "extracting", "moving-out", "moving-in", "linking"
  std::string staging;                // top-level name of the staging folder
  FolderIdentity staging_identity;    // of the staging folder this run made
  std::string replaced;               // name of the kept set under sync-replaced
  std::vector<std::string> old_entries;  // top-level names moved (to be moved) out
  std::vector<std::string> new_entries;  // staged names moved (to be moved) in
  std::string link;                   // the new link's exact text (phase "linking")
};

Status write_journal(int root_fd, const Journal& journal);

// The folder's journal: none, one that fits, or why the one there does not.
struct JournalRead {
  std::optional<Journal> journal;
  std::optional<std::string> misfit;
};
JournalRead read_journal(int root_fd);

// Puts the folder back as it was before the journal's re-download began: new
// entries back to the staging folder, old entries back from the kept set,
// the staging folder and the journal removed. Entries move, and the staging
// folder is removed, only when the staging folder is the one the journal's
// run made.
Status roll_back(int root_fd, const Journal& journal);
// Finishes a re-download whose link was written: staging and journal removed.
void roll_forward(int root_fd, const Journal& journal);

// With the folder lock held: settles a journal left by a crash, rolling
// forward when the new link is in place and back otherwise. A journal that
// does not fit is set aside, nothing else touched, and its new name (relative
// to the project) answered. Nothing to do without a journal.
Result<std::optional<std::string>> settle_folder(const std::filesystem::path& root);

// The journals set aside in the folder, as project-relative paths, sorted.
std::vector<std::string> set_aside_journals(const std::filesystem::path& root);

}  // namespace lumora::sync
