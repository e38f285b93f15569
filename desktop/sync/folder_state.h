// What cloud sync keeps inside a project's ".lumora" folder: the lock that
// keeps two sync operations of a folder apart, the journal of a re-download
// that the next sync command settles after a crash, and the kept sets: the
// entries a re-download replaced ("sync-replaced") and the server versions an
// overwrite replaced ("sync-conflicts"), the latest ten of each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"
#include "desktop/sync/error.h"

namespace lumora::sync {

inline constexpr std::string_view kStateFolder = ".lumora";
inline constexpr std::string_view kReplacedSets = "sync-replaced";
inline constexpr std::string_view kConflictSets = "sync-conflicts";
inline constexpr std::string_view kJournalFile = "sync-journal.json";
inline constexpr std::string_view kLockFile = "sync.lock";
inline constexpr std::size_t kKeptSets = 10;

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

// ".lumora" inside the project, made when missing; refused when it is not a
// real folder (a link would take the kept files elsewhere).
Result<std::filesystem::path> state_folder(const std::filesystem::path& root);

// A new, empty kept set "<UTC time>[-<detail>]" under ".lumora/<which>".
Result<std::filesystem::path> new_kept_set(const std::filesystem::path& root, std::string_view which,
                                           std::string_view detail, std::int64_t time_ms);

// Removes the oldest kept sets beyond the latest ten (names sort by time).
void prune_kept_sets(const std::filesystem::path& root, std::string_view which);

// The record of a re-download in progress, written before each phase.
struct Journal {
  std::string phase;                  // "extracting", "moving-out", "moving-in", "linking"
  std::string staging;                // top-level name of the staging folder
  std::string replaced;               // name of the kept set under sync-replaced
  std::vector<std::string> old_entries;  // top-level names moved (to be moved) out
  std::vector<std::string> new_entries;  // staged names moved (to be moved) in
  std::string link;                   // the new link's exact text (phase "linking")
};

Status write_journal(const std::filesystem::path& root, const Journal& journal);
std::optional<Journal> read_journal(const std::filesystem::path& root, std::string* problem = nullptr);

// Puts the folder back as it was before the journal's re-download began: new
// entries back to the staging folder, old entries back from the kept set,
// the staging folder and the journal removed.
SyncStatus roll_back(const std::filesystem::path& root, const Journal& journal);
// Finishes a re-download whose link was written: staging and journal removed.
void roll_forward(const std::filesystem::path& root, const Journal& journal);

// With the folder lock held: settles a journal left by a crash, rolling
// forward when the new link is in place and back otherwise. Nothing to do
// without a journal.
SyncStatus settle_folder(const std::filesystem::path& root);

}  // namespace lumora::sync
