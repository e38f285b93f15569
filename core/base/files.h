// The one file layer of the system: whole-file reads that never block on a
// pipe, and whole-file replacement that a crash at any moment leaves either
// old or new. Failures below are errno values (the *_at forms) or the
// system's error text (the path forms, see os_error.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora {

inline constexpr std::string_view kMissingParent = "Missing parent";

// Reads the whole regular file open on `fd` into `out` (its status into
// `status`). A folder gives EISDIR and anything else that is not a regular
// file EINVAL: a pipe or device is no document, and reading one would block.
// A file larger than `max_bytes` gives EFBIG.
int read_fd(int fd, std::string& out, struct stat* status = nullptr,
            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads a regular file by path, following links. `error_code` receives the
// errno of a failure (ENOENT for a missing file), 0 on success.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_code = nullptr);

// Reads `name` inside `dir_fd` without following a link at its end (ELOOP).
int read_file_at(int dir_fd, const std::string& name, std::string& out, struct stat* status = nullptr);

// Whether the entry's metadata can be read (it exists, links followed).
bool entry_exists(const std::filesystem::path& path);

// Creates or truncates `path` (never through a link at its end) and writes
// `bytes`: for scratch files nobody else reads while they are written.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// The temporary file's name beside `target`: the last extension replaced by a
// random UUID and ".tmp" ("projects.json" -> "projects.<uuid>.tmp").
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

enum class TempKind {
  unnamed,  // O_TMPFILE: a write killed midway leaves nothing behind
  named,    // a visible "<stem>.<uuid>.tmp" beside the target
};

// Replaces `name` inside `dir_fd` with `bytes`: the bytes go to a temporary
// file in the same folder, are flushed to stable storage, and the temporary
// file is renamed over the target and the folder flushed, so the target is
// always either its old or its new content. `keep` (the target's old status,
// when it existed) gives the mode and, where permitted, the owner; otherwise
// the file gets 0666 before the umask. Until the rename, a failure takes the
// temporary file away again. `unnamed` falls back to `named` on file systems
// without O_TMPFILE. Returns 0 or an errno value.
int replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
                    TempKind kind = TempKind::unnamed);

// `replace_file_at` for a path, with a named temporary file. A target
// without a folder part ("state.json") is refused with kMissingParent before
// anything is created or renamed.
Status atomic_bytes(const std::filesystem::path& target, std::string_view bytes);

// Pretty JSON (two-space indent, no trailing newline) through `atomic_bytes`.
Status save_json(const std::filesystem::path& target, const OrderedJson& value);

// Many whole-file replacements made durable together. Flushing each file on
// its own costs one journal commit per file, which makes writing a few
// hundred files take seconds; here every file is first written to an unnamed
// temporary file in its target's folder (`stage`), all of them are flushed
// at once (`flush`, several at a time, so the file system commits them
// together), and only then is each renamed over its target (`place`), in
// whatever order the caller wants. `sync_folders` makes the renames durable.
// Each target is thus always either its old or its complete new content, as
// with `replace_file_at`; a process stopped before `place` leaves nothing
// behind. Failures are errno values. Folder descriptors given to `stage` must
// stay open until the batch is placed.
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
