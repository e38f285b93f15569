#include "core/latex/build_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/latex/file_io.h"
#include "core/process/process.h"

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
  fs::path target_root;  // canonical, once it exists
  Identity target{};
  std::vector<Identity> chain;  // folders being walked, outermost first
};

Status system_failure(int error) { return fail(system_error_text(error)); }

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

// Whether the walk may descend into the folder `path` (`st` its metadata
// followed through links).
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

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Opens the target for writing without ever waiting on a named pipe or
// following a link that something else put there.
Result<process::UniqueFd> open_target(const fs::path& target) {
  process::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW,
                               0666));
  if (!out) return fail(system_error_text(errno));
  struct stat st;
  if (::fstat(out.get(), &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(EINVAL));
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Copies content, permission bits and modification time; `source_stat` was
// taken through links and says the source is a regular file.
Status copy_one_file(const fs::path& source, const fs::path& target) {
  process::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return system_failure(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return system_failure(errno);
  if (!S_ISREG(st.st_mode)) return {};  // replaced by a special file since the check
  auto out = open_target(target);
  if (!out.ok()) return fail(out.error());
  off_t remaining = st.st_size;
  while (remaining > 0) {
    const ssize_t n = ::sendfile(out->get(), in.get(), nullptr, static_cast<std::size_t>(std::min<off_t>(remaining, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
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
      return system_failure(errno);
    }
    if (n == 0) break;
    LUMORA_TRY(write_all(out->get(), std::string_view(buffer, static_cast<std::size_t>(n))));
  }
  if (::fchmod(out->get(), st.st_mode & 07777) != 0) return system_failure(errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out->get(), times) != 0) return system_failure(errno);
  return {};
}

Status sync_file(const fs::path& source, const fs::path& target, const struct stat& st) {
  if (st.st_size != 0) {
    struct stat existing;
    const bool unchanged = ::stat(target.c_str(), &existing) == 0 && existing.st_size == st.st_size &&
                           existing.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                           existing.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    return unchanged ? Status{} : copy_one_file(source, target);
  }
  // An empty length may hide content (a file being written, a kernel file):
  // read it and write what is there.
  auto bytes = read_whole_file(source);
  if (!bytes.ok()) return fail(bytes.error());
  if (bytes->empty()) return copy_one_file(source, target);
  auto out = open_target(target);
  if (!out.ok()) return fail(out.error());
  return write_all(out->get(), *bytes);
}

Status walk_folder(Walk& walk, const fs::path& source, const fs::path& target) {
  struct stat target_stat;
  if (::stat(target.c_str(), &target_stat) != 0) LUMORA_TRY(make_dirs(target));

  DIR* dir = ::opendir(source.c_str());
  if (!dir) return system_failure(errno);
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return system_failure(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const fs::path path = source / name;
    const fs::path copy = target / name;

    struct stat st;
    const bool readable = ::stat(path.c_str(), &st) == 0;
    if (readable && S_ISDIR(st.st_mode)) {
      if (name.front() == '.') continue;
      if (walk.sync && std::find(std::begin(kSyncSkippedFolders), std::end(kSyncSkippedFolders), name) !=
                           std::end(kSyncSkippedFolders))
        continue;
      if (!may_enter(walk, path, st)) continue;
      walk.chain.push_back({st.st_dev, st.st_ino});
      Status status = walk_folder(walk, path, copy);
      walk.chain.pop_back();
      if (!status.ok()) return status;
      continue;
    }
    if (walk.sync && skipped_by_sync(name)) continue;
    // A dangling link ends the walk with the system's not-found text.
    if (!readable) return system_failure(errno);
    if (!S_ISREG(st.st_mode)) continue;
    LUMORA_TRY(walk.sync ? sync_file(path, copy, st) : copy_one_file(path, copy));
  }
  return {};
}

Status walk_tree(const fs::path& source, const fs::path& target, bool sync) {
  Walk walk;
  walk.sync = sync;
  struct stat target_stat;
  if (::stat(target.c_str(), &target_stat) != 0) {
    LUMORA_TRY(make_dirs(target));
    if (::stat(target.c_str(), &target_stat) != 0) return system_failure(errno);
  }
  walk.target = {target_stat.st_dev, target_stat.st_ino};
  auto source_root = real_path(source);
  if (!source_root.ok()) return fail(source_root.error());
  walk.source_root = *source_root;
  auto target_root = real_path(target);
  if (!target_root.ok()) return fail(target_root.error());
  walk.target_root = *target_root;
  struct stat source_stat;
  if (::stat(source.c_str(), &source_stat) != 0) return system_failure(errno);
  walk.chain.push_back({source_stat.st_dev, source_stat.st_ino});
  return walk_folder(walk, source, target);
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& target) { return walk_tree(source, target, false); }

Status sync_source_files(const fs::path& source, const fs::path& target) { return walk_tree(source, target, true); }

}  // namespace lumora::latex
