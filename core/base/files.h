// The one file layer of the system: whole-file reads that never block on a
// pipe, and whole-file replacement that a crash at any moment leaves either
// old or new. Failures below are errno values (the *_at forms) or the
// system's error text (the path forms, see os_error.h).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora {

inline constexpr std::string_view kMissingParent = "Missing parent";
inline constexpr std::string_view kStateFileNotRegular = "State file is not a regular file: ";
inline constexpr std::string_view kStateFileTooLarge = "State file is too large: ";

// No state file of ours comes near this; a larger one is not ours.
inline constexpr std::size_t kMaxStateFileBytes = 64u << 20;

// Reads the whole regular file open on `fd` into `out` (its status into
// `status`). A folder gives EISDIR and anything else that is not a regular
// file EINVAL: a pipe or device is no document, and reading one would block.
// A file larger than `max_bytes` gives EFBIG before any memory is taken for
// it (its status is still filled in).
int read_fd(int fd, std::string& out, struct stat* status = nullptr,
            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads a regular file by path, following links. `error_code` receives the
// errno of a failure (ENOENT for a missing file), 0 on success.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_code = nullptr);

// Reads `name` inside `dir_fd` without following a link at its end (ELOOP);
// `max_bytes` as for read_fd.
int read_file_at(int dir_fd, const std::string& name, std::string& out, struct stat* status = nullptr,
                 std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads a JSON state file whole: nothing when it does not exist. Opened
// without waiting (a named pipe put there never blocks the caller), refused
// unless it is a regular file (a link to a device is not) and unless it
// holds at most kMaxStateFileBytes; both refusals name the file.
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path);

// The same for `name` inside `dir_fd`, never through a link: a link there is
// refused like any other entry that is not a regular file, and nothing but a
// regular file is ever opened. `shown` is the path the refusals name.
Result<std::optional<std::string>> read_state_file_at(int dir_fd, const std::string& name,
                                                      const std::filesystem::path& shown);

// Whether the entry's metadata can be read (it exists, links followed).
bool entry_exists(const std::filesystem::path& path);

// Whether the regular file at `path` holds exactly `bytes`, read a piece at a
// time: a large file that has not changed is recognised without a copy of it.
// Any failure to read counts as a difference.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// Creates or truncates `path` (never through a link at its end) and writes
// `bytes`: for scratch files nobody else reads while they are written.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// The temporary file's name beside `target`: ".lumora-" with 16 random hex
// digits and ".tmp", whatever the target is called. Short on purpose: a name
// derived from the target's would pass the 255-byte limit of a file name for
// targets whose own name is near it.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

enum class TempKind {
  unnamed,  // O_TMPFILE: a write killed midway leaves nothing behind
  named,    // a visible temporary name (atomic_temp_path) beside the target
};

enum class Flush {
  durable,  // the bytes and the rename reach stable storage before the call returns
  // Neither is waited for: after a crash of the system (not of the process)
  // the file may hold its old content or be empty or cut short. For caches
  // that check their own content and are only a speed-up.
  none,
};

// Replaces `name` inside `dir_fd` with `bytes`: the bytes go to a temporary
// file in the same folder, are flushed to stable storage, and the temporary
// file is renamed over the target and the folder flushed (both flushes only
// with Flush::durable), so the target is always either its old or its new
// content. `keep` (the target's old status, when it existed) gives the mode
// and, where permitted, the owner; otherwise the file gets 0666 before the
// umask. Until the rename, a failure takes the
// temporary file away again. `unnamed` falls back to `named` on file systems
// without O_TMPFILE. Returns 0 or an errno value.
int replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
                    TempKind kind = TempKind::unnamed, Flush flush = Flush::durable);

// Creates or replaces the user's file at `path` whole (`replace_file_at`,
// with an unnamed temporary file): a full disk or a kill midway leaves the
// old content, never half the new. An existing file keeps its mode; one the
// process may not write is refused (check_writable_at) and left untouched; a
// link or folder at the path is refused with the system's text.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// `replace_file_at` for a path, with a named temporary file. A target
// without a folder part ("state.json") is refused with kMissingParent before
// anything is created or renamed.
Status atomic_bytes(const std::filesystem::path& target, std::string_view bytes);

// Whether the process may write the existing file `name` inside `dir_fd`: it
// is opened for writing (never through a link, never waiting) and closed
// again, untouched. A rename over a file needs only the folder's permission,
// so a replacement must ask this first or it would replace a file the user
// made read-only or that belongs to someone else. 0 or the errno of the open.
int check_writable_at(int dir_fd, const std::string& name);

// Whether `name` is one of our temporary names, as atomic_temp_path makes
// them or as earlier versions did ("<stem>.<uuid>.tmp"): a process killed
// between writing and renaming leaves one behind.
bool is_temp_name(std::string_view name);

// Removes the temporary files of ours inside `dir_fd` that are regular files
// older than `age`: left by a writer killed before its rename. Younger ones
// may belong to a write in progress; an age of zero takes them all, for a
// caller that knows no writer of ours is at work there. Failures are ignored.
void remove_stale_temp_files_at(int dir_fd, std::chrono::seconds age = std::chrono::hours(1));

// Pretty JSON (two-space indent, no trailing newline) through `atomic_bytes`.
Status save_json(const std::filesystem::path& target, const OrderedJson& value);

// For files holding copies of the user's files (secrets included): the
// status that gives a new file mode 0600 and this process's owner, for
// `replace_file_at` and `StagedWrites::stage`.
struct stat owner_only_status();
// `atomic_bytes` whose target ends readable by its owner alone.
Status atomic_private_bytes(const std::filesystem::path& target, std::string_view bytes);

// The point of `StagedWrites::place` at which a replacement's temporary file
// has its name and the rename has not happened yet: a crash there leaves it
// behind (see crash_point.h).
inline constexpr std::string_view kTempNamedCrashPoint = "staged-temp-named";

// Many whole-file replacements made durable together. Flushing each file on
// its own costs one journal commit per file, which makes writing a few
// hundred files take seconds; here every file is first written to an unnamed
// temporary file in its target's folder (`stage`), all of them are flushed
// at once (`flush`, several at a time, so the file system commits them
// together), and only then is each renamed over its target (`place`), in
// whatever order the caller wants (a new file takes its name directly, a
// replacement through a temporary name and a rename). `sync_folders` makes
// the renames durable.
// Each target is thus always either its old or its complete new content, as
// with `replace_file_at`; a process stopped before `place` leaves nothing
// behind. Failures are errno values. Folder descriptors given to `stage` must
// stay open until the batch is placed.
// How many files one StagedWrites should hold at most: each holds an open
// descriptor until it is placed, and a desktop session's usual limit is 1024
// open files for the whole process.
inline constexpr std::size_t kStagedBatch = 256;

class StagedWrites {
 public:
  StagedWrites() = default;
  StagedWrites(const StagedWrites&) = delete;
  StagedWrites& operator=(const StagedWrites&) = delete;
  ~StagedWrites();

  // Writes `bytes` for `name` inside `dir_fd`; returns the entry's index
  // through `index`. `keep` as for `replace_file_at`.
  int stage(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
            std::size_t* index = nullptr);
  int flush();
  int place(std::size_t index);
  // A folder whose entries the caller changed itself (a deletion), flushed
  // with the others by `sync_folders`.
  void touched(int dir_fd) { touched_.push_back(dir_fd); }
  int sync_folders();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int dir_fd = -1;
    int fd = -1;
    std::string name;
    std::string temp;  // the visible temporary name, once it has one
    bool placed = false;
  };
  std::vector<Entry> entries_;
  std::vector<int> touched_;
};

}  // namespace lumora
