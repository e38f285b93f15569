/*
 * Opens and removes entries beneath a folder descriptor without following links. Opening first
 * hands the whole path to one openat2 call and, where that call is unavailable or gives no usable
 * answer, walks down one component at a time. What is learnt about openat2 is shared by the whole
 * process through an atomic, so a kernel without it is not asked again and again. Removal works
 * depth first, each level relative to the descriptor of the folder above.
 */
#include "core/projects/beneath.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

// An O_PATH descriptor serves as a starting point for *at() calls but cannot be read, which is why
// remove_tree_at opens its folder with O_RDONLY instead.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether the kernel (and any seccomp filter in front of it) lets openat2
// through; learnt from the first call.
std::atomic<int> openat2_state{0};  // 0 unknown, 1 usable, -1 not available
// Kept apart from openat2_state, so switching the call off and on again does not lose what was
// learnt.
std::atomic<bool> openat2_allowed{true};

int openat2_call(int dir_fd, const char* path, std::uint64_t flags, std::uint64_t resolve_flags) {
  if (openat2_state.load(std::memory_order_relaxed) < 0 || !openat2_allowed.load(std::memory_order_relaxed)) {
    // The same error as from a kernel without the call, so callers need only one test for falling
    // back.
    errno = ENOSYS;
    return -1;
  }
  // Zeroed because the kernel rejects a non-zero mode when no file is being created.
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
    // After a success, EPERM is taken as an answer about the path and no longer as a filter
    // blocking the call.
    openat2_state.store(1, std::memory_order_relaxed);
  } else if (errno == ENOSYS || (errno == EPERM && openat2_state.load(std::memory_order_relaxed) == 0)) {
    openat2_state.store(-1, std::memory_order_relaxed);
    // EPERM is not among the codes fallback_error accepts, so it is rewritten to make the caller
    // walk instead.
    errno = ENOSYS;
  }
  return fd;
}

// EAGAIN gets here once the retries are used up; E2BIG and EINVAL mean the kernel did not accept
// the request as given. Other codes, such as ELOOP for a link, are final and must not lead to a
// second try.
bool fallback_error(int code) { return code == ENOSYS || code == EAGAIN || code == E2BIG || code == EINVAL; }

// Calls `visit` for every non-empty, non-"." component of relative text.
template <class F>
bool for_each_component(std::string_view relative, F&& visit) {
  // "a//b/." visits "a" and "b". A ".." is handed on like a name, so callers must have ruled it
  // out. The result is false only when visit stopped the loop.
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
  // The first round may find the folder missing and make it, the second opens it. EEXIST from
  // mkdirat is accepted because someone else may have made it in between; the second open then
  // decides whether it is a folder.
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
  // A descriptor of its own, so the caller's root_fd stays open and is never handed over.
  int fd = ::openat(root_fd, ".", kFolderFlags);
  if (fd < 0) return Opened{Fd(), errno};
  Opened current{Fd(fd), 0};
  for_each_component(relative, [&](std::string_view component) {
    // Opened from the current folder before replacing it. A failure takes its place too, which
    // ends the walk and becomes the result; folders made up to then remain.
    Opened next = open_child_folder(current.fd.get(), std::string(component), create);
    current = std::move(next);
    return current.ok();
  });
  return current;
}

}  // namespace

Opened open_root(const fs::path& canonical_root) {
  // RESOLVE_BENEATH is left out because it refuses absolute paths.
  const int fd = openat2_call(AT_FDCWD, canonical_root.c_str(), kFolderFlags, RESOLVE_NO_SYMLINKS);
  if (fd >= 0) return Opened{Fd(fd), 0};
  if (!fallback_error(errno)) return Opened{Fd(), errno};
  const std::string& text = canonical_root.native();
  // The walk starts at "/", so it can only stand in for an absolute path.
  if (text.empty() || text.front() != '/') return Opened{Fd(), EINVAL};
  const int top = ::open("/", kFolderFlags);
  if (top < 0) return Opened{Fd(), errno};
  Fd slash(top);
  return walk_down(slash.get(), std::string_view(text).substr(1), false);
}

Opened open_folder_beneath(int root_fd, std::string_view relative, bool create) {
  // Text without a component, such as "", names the root itself; openat2 would answer an empty
  // path with ENOENT.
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
  // openat2 makes no folders here, so with create a missing one is left to the walk. ENOTDIR goes
  // there as well, so that a file in the way is reported as EEXIST.
  if (!fallback_error(code) && !(create && (code == ENOENT || code == ENOTDIR))) return Opened{Fd(), code};
  return walk_down(root_fd, relative, create);
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view relative) {
  // Repeats because one cut can expose another: "a/b/./" becomes "a/b/.", then "a/b", and is split
  // into "a" and "b". Both views point into the caller's text.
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

void allow_openat2(bool allowed) { openat2_allowed.store(allowed, std::memory_order_relaxed); }

int lstat_at(int dir_fd, const std::string& name, struct stat& out) {
  return ::fstatat(dir_fd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st;
  if (int code = lstat_at(dir_fd, name, st)) return code;
  // For a link this removes the link itself, not what it points to.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;

  // O_NOFOLLOW makes the open fail if the folder was swapped for a link since its status was read.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the stream owns fd and closedir closes it; only on failure is it closed here, with
  // errno saved first.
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
      // At the end of the folder errno is still 0, so this one assignment covers both the end and
      // a read error.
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
      // The first failure stops the work; entries removed before it stay removed.
      result = code;
      break;
    }
  }
  ::closedir(dir);
  if (result != 0) return result;
  // Works only on an empty folder, so it comes after the loop; an entry added meanwhile makes it
  // fail.
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace lumora::projects
