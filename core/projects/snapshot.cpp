#include "core/projects/snapshot.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/json.h"
#include "core/projects/beneath.h"
#include "core/projects/files.h"
#include "core/projects/filters.h"
#include "core/projects/parallel.h"
#include "core/projects/paths.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

// A folder whose walk waits for a thread: opened already, as the serial walk
// opens it, so that a link put in its place since it was listed is not
// followed.
struct Deferred {
  Fd fd;
  std::string prefix;
};

// Folders deferred and not walked yet, across every thread of a walk: past
// this many, a thread walks a subfolder itself rather than hold one more
// descriptor open.
constexpr int kMaxDeferredFolders = 256;

struct Walk {
  const fs::path& root;
  SnapshotPolicy policy;
  Snapshot& out;
  const KnownPaths& known;
  const SkipRead& skip;
  std::string error;
  // Set when the walk is spread over threads: subfolders go here instead of
  // being walked at once, while `waiting` allows.
  std::vector<Deferred>* deferred = nullptr;
  std::atomic<int>* waiting = nullptr;

  bool isolated() const { return policy == SnapshotPolicy::isolated; }

  bool refuse(std::string_view text, const std::string& raw_relative) {
    error = std::string(text) + path_text_lossy(root / raw_relative);
    return false;
  }
  bool refuse_os(int code) {
    error = os_error(code);
    return false;
  }

  bool keep_file(int folder_fd, const std::string& name, const std::string& raw) {
    if (isolated()) {
      if (!is_valid_utf8(raw)) {
        error = std::string(kNonUtf8WorkspacePath);
        return false;
      }
      // Only the text rules can refuse here: the walk never goes through a
      // link and never leaves the root.
      if (!is_relative_text(raw)) {
        error = std::string(kExpectedRelativePath);
        return false;
      }
      for (std::string_view suffix : kIsolatedLeftOutSuffixes)
        if (std::string_view(name).ends_with(suffix)) return true;
      // A compiled PDF beside its source is output, not input, unless the
      // caller already holds it as a file of the document.
      if (name_extension(name) == "pdf" && !(known && known(raw))) {
        const std::string source = std::string(name_stem(name)) + ".tex";
        struct stat st;
        if (::fstatat(folder_fd, source.c_str(), &st, 0) == 0) return true;
      }
    }
    if (listed_in(kGeneratedExtensions, name_extension(name))) return true;

    std::string key = is_valid_utf8(raw) ? raw : utf8_lossy(raw);
    for (char& c : key)
      if (c == '\\') c = '/';
    struct stat st {};
    if (skip && !isolated() && ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && skip(key, st))
      return true;

    std::string bytes;
    // An isolated snapshot is copied whole into memory and elsewhere: a
    // sparse file of 100 GB costs nothing on disk and everything here.
    const int code =
        read_file_at(folder_fd, name, bytes, &st, isolated() ? kMaxReadBytes : std::numeric_limits<std::size_t>::max());
    // The entry changed type since it was listed: judge it by its new type.
    if (code == ELOOP) return isolated() ? refuse(kCannotIsolateSymlink, raw) : true;
    if (code == EINVAL) return isolated() ? refuse(kUnsupportedWorkspaceInput, raw) : true;
    if (code == EFBIG) {
      error = file_too_large(raw, static_cast<std::uint64_t>(st.st_size));
      return false;
    }
    if (code != 0) return refuse_os(code);

    out.insert_or_assign(std::move(key), std::move(bytes));
    return true;
  }

  // `prefix` is the raw relative path of the folder with a trailing "/", or
  // empty for the root.
  bool folder(int dir_fd, const std::string& prefix) {
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse_os(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int code = errno;
      ::close(fd);
      return refuse_os(code);
    }
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    const int folder_fd = ::dirfd(dir);

    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) return errno == 0 ? true : refuse_os(errno);
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;

      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refuse_os(errno);
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      const std::string display = is_valid_utf8(name) ? name : utf8_lossy(name);
      const std::string raw = prefix + name;

      if (isolated() && (listed_in(kIsolatedLeftOutNames, display) || display.starts_with(kIsolatedLeftOutPrefix)))
        continue;
      if (type == DT_DIR) {
        if (!isolated() && display.front() == '.') continue;
        if (listed_in(kLeftOutFolders, display)) continue;
        const int child = ::openat(folder_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          // Replaced by a link since it was listed.
          if (errno == ENOTDIR || errno == ELOOP) {
            if (isolated()) return refuse(kCannotIsolateSymlink, raw);
            continue;
          }
          return refuse_os(errno);
        }
        Fd child_fd(child);
        if (deferred && waiting->fetch_add(1, std::memory_order_relaxed) < kMaxDeferredFolders) {
          deferred->push_back(Deferred{std::move(child_fd), raw + "/"});
          continue;
        }
        if (deferred) waiting->fetch_sub(1, std::memory_order_relaxed);
        if (!folder(child_fd.get(), raw + "/")) return false;
      } else if (type == DT_LNK) {
        if (isolated()) return refuse(kCannotIsolateSymlink, raw);
      } else if (type == DT_REG) {
        if (!keep_file(folder_fd, name, raw)) return false;
      } else if (isolated()) {
        return refuse(kUnsupportedWorkspaceInput, raw);
      }
    }
  }
};

Result<Snapshot> take(const fs::path& root, SnapshotPolicy policy, const KnownPaths& known) {
  Snapshot out;
  LUMORA_TRY(snapshot_with_policy::walk(root, root, policy, out, known));
  return out;
}

}  // namespace

Result<Snapshot> snapshot(const fs::path& root) { return take(root, SnapshotPolicy::default_policy, {}); }

Result<Snapshot> isolated_snapshot(const fs::path& root, const KnownPaths& known) {
  return take(root, SnapshotPolicy::isolated, known);
}

namespace snapshot_with_policy {

Status walk(const fs::path& root, const fs::path& folder, SnapshotPolicy policy, Snapshot& out,
            const KnownPaths& known, const SkipRead& skip) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  Fd folder_fd(fd);
  std::string prefix;
  const fs::path relative = folder.lexically_relative(root);
  if (!relative.empty() && relative != ".") prefix = relative.native() + "/";
  Walk state{root, policy, out, known, skip, {}};
  if (!state.folder(folder_fd.get(), prefix)) return fail(std::move(state.error));
  return {};
}

Status walk_parallel(const fs::path& root, const fs::path& folder, SnapshotPolicy policy, Snapshot& out,
                     const KnownPaths& known, const SkipRead& skip) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string prefix;
  const fs::path relative = folder.lexically_relative(root);
  if (!relative.empty() && relative != ".") prefix = relative.native() + "/";

  struct Job {
    Deferred folder;
    Snapshot out;
    std::vector<Deferred> deferred;
    std::string error;
    bool ok = true;
  };
  std::atomic<int> waiting{1};  // the folder itself
  // One level of folders at a time, every folder of a level at once; each
  // thread keeps what it reads to itself until the level is done.
  std::vector<Job> level;
  level.push_back(Job{Deferred{Fd(fd), std::move(prefix)}, {}, {}, {}, true});
  while (!level.empty()) {
    parallel_for(level.size(), [&](std::size_t i) {
      Job& job = level[i];
      Walk state{root, policy, job.out, known, skip, {}, &job.deferred, &waiting};
      try {
        job.ok = state.folder(job.folder.fd.get(), job.folder.prefix);
        job.error = std::move(state.error);
      } catch (const std::bad_alloc&) {
        job.ok = false;
        job.error = os_error(ENOMEM);
      }
      job.folder.fd.reset();
      waiting.fetch_sub(1, std::memory_order_relaxed);
    });
    std::vector<Job> next;
    for (Job& job : level) {
      if (!job.ok) return fail(std::move(job.error));
      out.merge(job.out);
      for (Deferred& child : job.deferred) next.push_back(Job{std::move(child), {}, {}, {}, true});
    }
    level = std::move(next);
  }
  return {};
}

}  // namespace snapshot_with_policy

}  // namespace lumora::projects
