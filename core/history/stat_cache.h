// The blob ids of the project's files as the history last hashed them, each
// with the file's status at that moment (".dazazuridur/history-stat-cache"):
// a file whose status has not changed since need not be read and hashed again
// to know that it still holds the same content, as Git's index spares
// `git commit` re-reading every file.
//
// An entry is trusted only when every field of the status matches (device,
// inode, mode, size, modification and change times to the nanosecond), and
// when both times lie clearly before the moment the file was hashed: a file
// written again within the same tick of the file system's clock, at the same
// size, would otherwise look unchanged ("racy" entries, which are hashed again
// instead). The file is only a speed-up: a missing, damaged or foreign one
// reads as empty, and nothing the history records depends on it being there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/base/result.h"
#include "core/history/git.h"

namespace lumora::history {

inline constexpr std::string_view kStatCacheFile = "history-stat-cache";

// The parts of a file's status that change whenever its content may have.
struct StatData {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0;
  std::int64_t ctime_s = 0, ctime_ns = 0;
  bool operator==(const StatData&) const = default;
};
StatData stat_data(const struct stat& status);

struct CachedBlob {
  StatData status;
  git_oid id;
  // Seconds of the coarse wall clock (the one file times come from), read
  // before the status was taken and the content hashed.
  std::int64_t hashed_at = 0;
};

using StatCache = std::map<std::string, CachedBlob, std::less<>>;

// The coarse wall clock now, in seconds.
std::int64_t stat_clock_now();

// The blob id `cache` holds for `path` when `status` matches its entry and the
// entry is not racy; null otherwise.
const git_oid* trusted_blob(const StatCache& cache, std::string_view path, const struct stat& status);
// The same for an entry already found.
const git_oid* trusted_id(const CachedBlob& entry, const struct stat& status);

std::string stat_cache_text(const StatCache& cache);
// Anything but a whole file in the current format gives the empty cache.
StatCache parse_stat_cache(std::string_view text);

// Read from and written to the project's history state folder, beneath the
// project without following a link. Reading never fails (an unreadable file
// is an empty cache); writing replaces the file whole.
StatCache load_stat_cache(const std::filesystem::path& root);
Status save_stat_cache(const std::filesystem::path& root, const StatCache& cache);

}  // namespace lumora::history
