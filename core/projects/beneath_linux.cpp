#include "core/projects/beneath.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/posix.h"
#include "core/projects/atomic.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether the kernel (and any seccomp filter in front of it) lets openat2
// through; learnt from the first call.
std::atomic<int> openat2_state{0};  // 0 unknown, 1 usable, -1 not available
std::atomic<bool> openat2_allowed{true};

int openat2_call(int dir_fd, const char* path, std::uint64_t flags, std::uint64_t resolve_flags) {
  if (openat2_state.load(std::memory_order_relaxed) < 0 || !openat2_allowed.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = flags;
  how.resolve = resolve_flags;
  int fd;
  int attempts = 0;
  do {
    // RESOLVE_BENEATH reports EAGAIN when a rename raced with the lookup.
    fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR) && ++attempts < 8);
  if (fd >= 0) {
    openat2_state.store(1, std::memory_order_relaxed);
  } else if (errno == ENOSYS || (errno == EPERM && openat2_state.load(std::memory_order_relaxed) == 0)) {
    openat2_state.store(-1, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return fd;
}

bool fallback_error(int code) { return code == ENOSYS || code == EAGAIN || code == E2BIG || code == EINVAL; }

// Calls `visit` for every non-empty, non-"." component of relative text.
template <class F>
bool for_each_component(std::string_view relative, F&& visit) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view component = relative.substr(start, end - start);
    if (!component.empty() && component != "." && !visit(component)) return false;
    start = end + 1;
  }
  return true;
}

// One folder down from `dir_fd`, never through a link.
Opened open_child_folder(int dir_fd, const std::string& name, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(dir_fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd >= 0) return Opened{Fd(fd), 0};
    const int code = errno;
    if (code == ENOTDIR) {
      // O_PATH | O_NOFOLLOW on a link yields ENOTDIR; say what it was.
      struct stat st;
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return Opened{Fd(), ELOOP};
        // mkdir -p over an existing file reports the file as existing.
        if (create) return Opened{Fd(), EEXIST};
      }
      return Opened{Fd(), code};
    }
    if (code != ENOENT || !create || attempt > 0) return Opened{Fd(), code};
    if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return Opened{Fd(), errno};
  }
  return Opened{Fd(), ENOENT};
}

Opened walk_down(int root_fd, std::string_view relative, bool create) {
  int fd = ::openat(root_fd, ".", kFolderFlags);
  if (fd < 0) return Opened{Fd(), errno};
  Opened current{Fd(fd), 0};
  for_each_component(relative, [&](std::string_view component) {
    Opened next = open_child_folder(current.fd.get(), std::string(component), create);
    current = std::move(next);
    return current.ok();
  });
  return current;
}

std::string temp_name_for(const std::string& name) { return atomic_temp_path(fs::path(name)).filename().native(); }

int write_all(int fd, std::string_view bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Gives the new file the old one's mode and, where the process may, owner.
int carry_over(int fd, const struct stat* keep) {
  if (!keep) return 0;
  struct stat now;
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != keep->st_uid || now.st_gid != keep->st_gid) &&
      ::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
    // Only a privileged process may give a file away; the content matters more.
  }
  if (::fchmod(fd, keep->st_mode & 07777) != 0) return errno;
  return 0;
}

// Gives an O_TMPFILE file a name in `dir_fd`.
int link_unnamed(int fd, int dir_fd, const std::string& temp) {
  if (::linkat(fd, "", dir_fd, temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc works for everyone.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

int sync_folder(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = fsync_retrying(fd);
  const int code = errno;
  ::close(fd);
  return rc == 0 ? 0 : code;
}

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error(int code) { return std::strerror(code); }

Opened open_root(const fs::path& canonical_root) {
  const int fd = openat2_call(AT_FDCWD, canonical_root.c_str(), kFolderFlags, RESOLVE_NO_SYMLINKS);
  if (fd >= 0) return Opened{Fd(fd), 0};
  if (!fallback_error(errno)) return Opened{Fd(), errno};
  const std::string& text = canonical_root.native();
  if (text.empty() || text.front() != '/') return Opened{Fd(), EINVAL};
  const int top = ::open("/", kFolderFlags);
  if (top < 0) return Opened{Fd(), errno};
  Fd slash(top);
  return walk_down(slash.get(), std::string_view(text).substr(1), false);
}

Opened open_folder_beneath(int root_fd, std::string_view relative, bool create) {
  bool any = false;
  for_each_component(relative, [&](std::string_view) {
    any = true;
    return false;
  });
  if (!any) {
    const int fd = ::openat(root_fd, ".", kFolderFlags);
    return fd >= 0 ? Opened{Fd(fd), 0} : Opened{Fd(), errno};
  }
  const std::string text(relative);
  const int fd = openat2_call(root_fd, text.c_str(), kFolderFlags,
                              RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return Opened{Fd(fd), 0};
  const int code = errno;
  if (!fallback_error(code) && !(create && (code == ENOENT || code == ENOTDIR))) return Opened{Fd(), code};
  return walk_down(root_fd, relative, create);
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view relative) {
  for (;;) {
    if (!relative.empty() && relative.back() == '/') {
      relative.remove_suffix(1);
    } else if (relative == ".") {
      relative = {};
    } else if (relative.size() >= 2 && relative.substr(relative.size() - 2) == "/.") {
      relative.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

int read_file_at(int dir_fd, const std::string& name, std::string& out, struct stat* status) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (status) *status = st;
  out.clear();
  std::size_t filled = 0;
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    out.resize(capacity);
    const ssize_t n = ::read(fd, out.data() + filled, capacity - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
    // A regular file reads short only at its end; only a file that grew
    // since fstat fills the buffer and needs another round.
    if (filled < capacity) break;
    capacity *= 2;
  }
  out.resize(filled);
  return 0;
}

int replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
                    TempKind kind) {
  const std::string temp = temp_name_for(name);
  int fd = -1;
  bool unnamed = false;
  if (kind == TempKind::unnamed) {
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed = fd >= 0;
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  if (fd < 0) {
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
  }
  Fd file(fd);
  bool named = !unnamed;
  // Until the rename, any failure leaves the target as it was and takes the
  // temporary file away again.
  auto abandon = [&](int code) {
    if (named) ::unlinkat(dir_fd, temp.c_str(), 0);
    return code;
  };
  if (int code = write_all(fd, bytes)) return abandon(code);
  if (int code = carry_over(fd, keep)) return abandon(code);
  if (fsync_retrying(fd) != 0) return abandon(errno);
  if (unnamed) {
    if (int code = link_unnamed(fd, dir_fd, temp)) return code;
    named = true;
  }
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return abandon(errno);
  // The rename itself must reach stable storage, or a crash could bring the
  // old file back after the caller was told the write succeeded.
  return sync_folder(dir_fd);
}

void allow_openat2(bool allowed) { openat2_allowed.store(allowed, std::memory_order_relaxed); }

int lstat_at(int dir_fd, const std::string& name, struct stat& out) {
  return ::fstatat(dir_fd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st;
  if (int code = lstat_at(dir_fd, name, st)) return code;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;

  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      result = errno;
      break;
    }
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // Recursing re-reads the type without following links, so a link to a
    // folder is removed as a link.
    const int code = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN
                         ? remove_tree_at(::dirfd(dir), child)
                         : (::unlinkat(::dirfd(dir), child.c_str(), 0) == 0 ? 0 : errno);
    if (code != 0) {
      result = code;
      break;
    }
  }
  ::closedir(dir);
  if (result != 0) return result;
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace lumora::projects
