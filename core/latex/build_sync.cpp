#include "core/latex/build_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/latex/file_io.h"
#include "core/process/process.h"
#include "core/projects/paths.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

struct Walk {
  bool sync = false;
  fs::path source_root;  // canonical
  fs::path target_root;  // canonical
  Identity target{};
  std::vector<Identity> chain;  // source folders being walked, outermost first
  // Every file the synchronisation looks at, as "path size mtime", when the
  // caller asked for the sources' fingerprint.
  std::vector<std::string>* seen = nullptr;
};

bool is_sync_skipped_folder(std::string_view name) {
  return std::find(std::begin(kSyncSkippedFolders), std::end(kSyncSkippedFolders), name) !=
         std::end(kSyncSkippedFolders);
}

void note_seen(Walk& walk, const std::string& relative, const struct stat& st) {
  if (!walk.seen) return;
  walk.seen->push_back(relative + '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_mtim.tv_sec) + '.' +
                       std::to_string(st.st_mtim.tv_nsec));
}

// A failure on the target's side, naming the entry.
Status failure_at(const std::string& relative, int error) { return os_failure_at(relative, error); }

void note_skipped(const std::string& relative, int error) {
  const std::string line = std::string(kSkippedLine) + path_text_lossy(fs::path(relative)) + ": " +
                           system_error_text(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(system_error_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Whether the walk may descend into the source folder `path` (`st` its
// metadata followed through links): never into a folder already being
// walked, nor the target, nor through a link to anywhere outside the source.
bool may_enter(const Walk& walk, const fs::path& path, const struct stat& st) {
  const Identity id{st.st_dev, st.st_ino};
  if (std::find(walk.chain.begin(), walk.chain.end(), id) != walk.chain.end()) return false;
  if (id == walk.target) return false;
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0) return false;
  if (!S_ISLNK(link.st_mode)) return true;
  auto resolved = real_path(path);
  if (!resolved.ok()) return false;
  return lies_within(*resolved, walk.source_root) && !lies_within(*resolved, walk.target_root);
}

bool skipped_by_sync(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = name.substr(dot + 1);
    if (std::find(std::begin(kSyncSkippedExtensions), std::end(kSyncSkippedExtensions), extension) !=
        std::end(kSyncSkippedExtensions))
      return true;
  }
  constexpr std::string_view kSynctexGz = ".synctex.gz";
  return name.size() >= kSynctexGz.size() && name.substr(name.size() - kSynctexGz.size()) == kSynctexGz;
}

// Opens `name` in the target folder for writing, creating or truncating it:
// never waiting on a named pipe, never through a link (a link found there is
// replaced by the file).
int open_target(int dir_fd, const std::string& name, process::UniqueFd& out) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  out.reset(::openat(dir_fd, name.c_str(), kFlags, 0666));
  if (!out && errno == ELOOP && ::unlinkat(dir_fd, name.c_str(), 0) == 0)
    out.reset(::openat(dir_fd, name.c_str(), kFlags, 0666));
  if (!out) return errno;
  struct stat st;
  if (::fstat(out.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return 0;
}

// Copies content, permission bits and modification time into `name` of the
// target folder. A source that cannot be opened is skipped (noted).
Status copy_one_file(const fs::path& source, int dir_fd, const std::string& name, const std::string& relative) {
  process::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) {
    note_skipped(relative, errno);
    return {};
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return failure_at(relative, errno);
  if (!S_ISREG(st.st_mode)) return {};  // replaced by a special file since the check
  process::UniqueFd out;
  if (int code = open_target(dir_fd, name, out)) return failure_at(relative, code);
  off_t remaining = st.st_size;
  while (remaining > 0) {
    const ssize_t n = ::sendfile(out.get(), in.get(), nullptr, static_cast<std::size_t>(std::min<off_t>(remaining, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure_at(relative, errno);
    }
    if (n == 0) break;  // the source shrank meanwhile
    remaining -= n;
  }
  // A file that grew while we copied: take the rest too.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure_at(relative, errno);
    }
    if (n == 0) break;
    if (int code = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))))
      return failure_at(relative, code);
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failure_at(relative, errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return failure_at(relative, errno);
  return {};
}

Status sync_file(const fs::path& source, int dir_fd, const std::string& name, const std::string& relative,
                 const struct stat& st) {
  if (st.st_size != 0) {
    struct stat existing;
    const bool unchanged = ::fstatat(dir_fd, name.c_str(), &existing, 0) == 0 && existing.st_size == st.st_size &&
                           existing.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                           existing.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    return unchanged ? Status{} : copy_one_file(source, dir_fd, name, relative);
  }
  // An empty length may hide content (a file being written, a kernel file):
  // read it and write what is there.
  int error = 0;
  auto bytes = read_whole_file(source, &error);
  if (!bytes.ok()) {
    note_skipped(relative, error);
    return {};
  }
  if (bytes->empty()) return copy_one_file(source, dir_fd, name, relative);
  process::UniqueFd out;
  if (int code = open_target(dir_fd, name, out)) return failure_at(relative, code);
  if (int code = write_all(out.get(), *bytes)) return failure_at(relative, code);
  return {};
}

// The folder `name` inside the target folder, made when missing, never
// through a link.
int open_target_folder(int dir_fd, const std::string& name, process::UniqueFd& out) {
  if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  out.reset(::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return out ? 0 : errno;
}

// `counted`: whether the files below take part in the sources' fingerprint
// (the full copy also copies folders the synchronisation never looks into).
Status walk_folder(Walk& walk, const fs::path& source, int target_fd, const std::string& prefix, bool counted) {
  DIR* dir = ::opendir(source.c_str());
  if (!dir) {
    if (prefix.empty()) return fail(system_error_text(errno));  // the project folder itself
    note_skipped(prefix.substr(0, prefix.size() - 1), errno);
    return {};
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        if (prefix.empty()) return fail(system_error_text(errno));
        note_skipped(prefix.substr(0, prefix.size() - 1), errno);
      }
      break;
    }
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    const fs::path path = source / name;
    const std::string relative = prefix + name;

    struct stat st;
    const bool readable = ::stat(path.c_str(), &st) == 0;
    const int stat_error = errno;
    if (readable && S_ISDIR(st.st_mode)) {
      if (name.front() == '.') continue;
      const bool skipped_folder = is_sync_skipped_folder(name);
      if (walk.sync && skipped_folder) continue;
      if (!may_enter(walk, path, st)) continue;
      process::UniqueFd child;
      if (int code = open_target_folder(target_fd, name, child)) return failure_at(relative, code);
      walk.chain.push_back({st.st_dev, st.st_ino});
      Status status = walk_folder(walk, path, child.get(), relative + "/", counted && !skipped_folder);
      walk.chain.pop_back();
      if (!status.ok()) return status;
      continue;
    }
    if (walk.sync && skipped_by_sync(name)) continue;
    if (!readable) {
      // A dangling link, or an entry we may not look at.
      note_skipped(relative, stat_error);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (counted && !skipped_by_sync(name)) note_seen(walk, relative, st);
    LUMORA_TRY(walk.sync ? sync_file(path, target_fd, name, relative, st)
                         : copy_one_file(path, target_fd, name, relative));
  }
  return {};
}

Status walk_into(const fs::path& source, int target_fd, bool sync, std::string* fingerprint) {
  Walk walk;
  walk.sync = sync;
  std::vector<std::string> seen;
  if (fingerprint) walk.seen = &seen;
  struct stat target_stat;
  if (::fstat(target_fd, &target_stat) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(target_stat.st_mode)) return fail(system_error_text(ENOTDIR));
  walk.target = {target_stat.st_dev, target_stat.st_ino};
  auto source_root = real_path(source);
  if (!source_root.ok()) return fail(source_root.error());
  walk.source_root = *source_root;
  auto target_root = real_path("/proc/self/fd/" + std::to_string(target_fd));
  if (!target_root.ok()) return fail(target_root.error());
  walk.target_root = *target_root;
  struct stat source_stat;
  if (::stat(source.c_str(), &source_stat) != 0) return fail(system_error_text(errno));
  walk.chain.push_back({source_stat.st_dev, source_stat.st_ino});
  LUMORA_TRY(walk_folder(walk, source, target_fd, "", true));
  if (fingerprint) {
    // Listing order is the file system's: sorted, the same tree gives the
    // same fingerprint.
    std::sort(seen.begin(), seen.end());
    std::string all;
    for (const std::string& entry : seen) {
      all += entry;
      all += '\n';
    }
    *fingerprint = projects::revision(all);
  }
  return {};
}

Status walk_tree(const fs::path& source, const fs::path& target, bool sync) {
  struct stat target_stat;
  if (::stat(target.c_str(), &target_stat) != 0) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(ec.message());
  }
  process::UniqueFd fd(::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(system_error_text(errno));
  return walk_into(source, fd.get(), sync, nullptr);
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& target) { return walk_tree(source, target, false); }

Status sync_source_files(const fs::path& source, const fs::path& target) { return walk_tree(source, target, true); }

Status copy_dir_into(const fs::path& source, int target_fd, std::string* fingerprint) {
  return walk_into(source, target_fd, false, fingerprint);
}

Status sync_source_files_into(const fs::path& source, int target_fd, std::string* fingerprint) {
  return walk_into(source, target_fd, true, fingerprint);
}

}  // namespace lumora::latex
