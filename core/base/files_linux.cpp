/*
 * Reads files through descriptors checked with fstat, and replaces them by renaming a temporary
 * file from the same folder over the target. The path functions for replacing open the parent
 * folder once and hand its descriptor to replace_file_at, so a folder renamed midway does not
 * redirect the write. Whole-file reads end in read_fd, which decides what counts as a readable
 * file; file_holds compares in pieces instead. StagedWrites splits the replacement into steps:
 * stage the files, flush and check the result, place them, then sync_folders. Its entries own
 * their descriptors until they are placed or the batch is destroyed.
 */
#include "core/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/crash_point.h"
#include "core/base/fd.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/uuid.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Gives the new file the old one's mode and, where the process may, owner.
int carry_over(int fd, const struct stat* keep) {
  if (!keep) return 0;
  struct stat now;
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != keep->st_uid || now.st_gid != keep->st_gid) &&
      ::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
    // Only a privileged process may give a file away; the content matters more.
  }
  // Set after the owner, because a change of owner can clear the set-user-ID and set-group-ID
  // bits. The mask drops the file type: 0100644 becomes 0644. fchmod ignores the umask, so the old
  // mode arrives unreduced.
  if (::fchmod(fd, keep->st_mode & 07777) != 0) return errno;
  return 0;
}

// Gives an O_TMPFILE file a name in `dir_fd`.
int link_unnamed(int fd, int dir_fd, const std::string& temp) {
  if (::linkat(fd, "", dir_fd, temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc works for everyone.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is itself a link, and AT_SYMLINK_FOLLOW makes linkat name the open file behind
  // it. linkat does not replace an existing name: a taken one gives EEXIST, which
  // StagedWrites::place relies on.
  if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

int sync_folder(int dir_fd) {
  // Opened anew, since callers here may hold the folder with O_PATH, and fsync refuses such a
  // descriptor with EBADF.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = fsync_retrying(fd);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  return rc == 0 ? 0 : code;
}

}  // namespace

// Takes over `fd` after closing the descriptor held before, so it must not be given the one it
// already holds.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string os_error(int code) { return std::generic_category().message(code); }

Error os_failure(int code) { return Error(ErrorCode::system, os_error(code)); }

// File names may hold arbitrary bytes; escaping the entry keeps the message valid UTF-8.
Error os_failure_at(std::string_view entry, int code) {
  return Error(ErrorCode::system, escape_invalid_utf8(entry) + ": " + os_error(code));
}

int read_fd(int fd, std::string& out, struct stat* status, std::size_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Copied out before the size test, so a caller told EFBIG can still see how large the file is.
  if (status) *status = st;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return EFBIG;
  out.clear();
  std::size_t filled = 0;
  // The spare byte lets one read prove the end: a 10-byte file gets room for 11, the read returns
  // 10, and the loop stops without doubling.
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    out.resize(capacity);
    const ssize_t n = ::read(fd, out.data() + filled, capacity - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
    // Checked again after reading, because the file may have grown past the limit since fstat.
    if (filled > max_bytes) return EFBIG;
    // A regular file reads short only at its end; only a file that grew
    // since fstat fills the buffer and needs another round.
    if (filled < capacity) break;
    capacity *= 2;
  }
  out.resize(filled);
  return 0;
}

Result<std::string> read_whole_file(const fs::path& path, int* error_code) {
  auto failed = [&](int code) -> Result<std::string> {
    if (error_code) *error_code = code;
    return os_failure(code);
  };
  if (error_code) *error_code = 0;
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno);
  std::string bytes;
  if (int code = read_fd(fd.get(), bytes)) return failed(code);
  return bytes;
}

int read_file_at(int dir_fd, const std::string& name, std::string& out, struct stat* status, std::size_t max_bytes) {
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  return read_fd(fd.get(), out, status, max_bytes);
}

namespace {

// A state file open on `fd` (or the errno of opening it), read whole.
Result<std::optional<std::string>> read_opened_state_file(Fd fd, int open_error, const fs::path& shown) {
  if (!fd) {
    // Absence is a success without a value, which differs from an empty file: that one gives an
    // empty string.
    if (open_error == ENOENT) return std::optional<std::string>();
    return os_failure(open_error);
  }
  std::string bytes;
  const int code = read_fd(fd.get(), bytes, nullptr, kMaxStateFileBytes);
  if (code == EINVAL || code == EISDIR) return fail(std::string(kStateFileNotRegular) + path_text_lossy(shown));
  if (code == EFBIG) return fail(std::string(kStateFileTooLarge) + path_text_lossy(shown));
  if (code != 0) return os_failure(code);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>> read_state_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int code = fd ? 0 : errno;
  return read_opened_state_file(std::move(fd), code, path);
}

Result<std::optional<std::string>> read_state_file_at(int dir_fd, const std::string& name, const fs::path& shown) {
  // Looked at before it is opened: opening a device may do something.
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return read_opened_state_file(Fd(), errno, shown);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kStateFileNotRegular) + path_text_lossy(shown));
  // The entry can change after fstatat, so the open keeps its own guards: O_NOFOLLOW stops a link,
  // O_NONBLOCK keeps a pipe from blocking, and read_fd's fstat refuses what is not a regular file.
  // A file deleted in between counts as missing.
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  // A link swapped in since is refused like the one seen above.
  const int code = fd ? 0 : errno;
  if (code == ELOOP) return fail(std::string(kStateFileNotRegular) + path_text_lossy(shown));
  return read_opened_state_file(std::move(fd), code, shown);
}

int check_writable_at(int dir_fd, const std::string& name) {
  // Without O_TRUNC and O_CREAT the content stays as it is and a missing file gives ENOENT.
  // O_NONBLOCK makes a pipe without a reader fail with ENXIO instead of waiting.
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

namespace {

// Used both to make temporary names and to recognise them, so a change here also makes files left
// under the old pattern unknown to the clean-up. A name has 8 + 16 + 4 = 28 characters.
constexpr std::string_view kTempPrefix = ".lumora-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 16;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "<stem>.<8-4-4-4-12 hex>.tmp", the name earlier versions gave; the stem
// may be empty.
bool is_uuid_temp_name(std::string_view name) {
  constexpr std::size_t kUuid = 36;
  // At least 41 characters: the dot, 36 for the UUID and 4 for the suffix. The test must come
  // before the subtractions below, which would wrap around on a shorter name. At exactly 41 the
  // dot is at index 0 and the stem is empty.
  if (name.size() < kUuid + 1 + kTempSuffix.size() || !name.ends_with(kTempSuffix)) return false;
  const std::string_view uuid = name.substr(name.size() - kTempSuffix.size() - kUuid, kUuid);
  if (name[name.size() - kTempSuffix.size() - kUuid - 1] != '.') return false;
  for (std::size_t i = 0; i < kUuid; ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !lower_hex(c)) return false;
  }
  return true;
}

}  // namespace

bool is_temp_name(std::string_view name) {
  if (name.size() == kTempPrefix.size() + kTempDigits + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
      name.ends_with(kTempSuffix)) {
    const std::string_view digits = name.substr(kTempPrefix.size(), kTempDigits);
    return std::all_of(digits.begin(), digits.end(), lower_hex);
  }
  return is_uuid_temp_name(name);
}

void remove_stale_temp_files_at(int dir_fd, std::chrono::seconds age) {
  // A fresh descriptor, because fdopendir takes it over and closedir closes it, while the caller's
  // dir_fd must stay open.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat st;
    // Links are not followed, so a link or folder with a matching name is skipped, as is an entry
    // that has vanished since readdir.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // With the default of 3600 seconds, a file changed 3599 seconds ago stays and one changed 3600
    // seconds ago goes. A time stamp in the future gives a negative difference and stays too,
    // unless the age is zero, which skips the comparison.
    if (age.count() > 0 && now.tv_sec - st.st_mtim.tv_sec < age.count()) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

bool entry_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool file_holds(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  // A different size settles the answer before any content is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size())
    return false;
  char piece[64 * 1024];
  std::size_t compared = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // At the end of the file everything must have been compared, since the file may have shrunk
    // after fstat. For 100000 equal bytes the reads usually give 65536, 34464 and then 0.
    if (n == 0) return compared == bytes.size();
    const auto count = static_cast<std::size_t>(n);
    // The count is tested first: a file that grew would otherwise make memcmp read past the end of
    // `bytes`.
    if (count > bytes.size() - compared || std::memcmp(piece, bytes.data() + compared, count) != 0) return false;
    compared += count;
  }
}

Status write_file(const fs::path& path, std::string_view bytes) {
  // O_TRUNC empties an existing file at once, so a later failure leaves it empty or partly
  // written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return os_failure(errno);
  if (int code = write_all(fd.get(), bytes)) return os_failure(code);
  // close() is where some file systems report a failed write.
  if (::close(fd.release()) != 0) return os_failure(errno);
  return {};
}

fs::path atomic_temp_path(const fs::path& target) {
  std::string name(kTempPrefix);
  for (char c : new_uuid()) {
    // Dashes are skipped until 16 digits are taken: 123e4567-e89b-12d3-a456-426614174000 gives
    // ".lumora-123e4567e89b12d3.tmp".
    if (c == '-') continue;
    name.push_back(c);
    if (name.size() == kTempPrefix.size() + kTempDigits) break;
  }
  name += kTempSuffix;
  return target.parent_path() / name;
}

int replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
                    TempKind kind, Flush flush) {
  // Needed for the unnamed kind too: linkat cannot replace an existing target, so the file gets
  // this name before the rename.
  const std::string temp = atomic_temp_path(fs::path(name)).filename().native();
  int fd = -1;
  bool unnamed = false;
  if (kind == TempKind::unnamed) {
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed = fd >= 0;
    // These four errors lead on to the named kind, as they can mean that the kernel or file system
    // has no O_TMPFILE. Others, such as EACCES, end the call.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  if (fd < 0) {
    // O_EXCL makes a name collision fail with EEXIST rather than overwrite another writer's file.
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
  }
  Fd file(fd);
  // While this is false there is no name to unlink: the kernel discards the unnamed file once its
  // descriptor is closed.
  bool named = !unnamed;
  // Until the rename, any failure leaves the target as it was and takes the
  // temporary file away again.
  auto abandon = [&](int code) {
    if (named) ::unlinkat(dir_fd, temp.c_str(), 0);
    return code;
  };
  if (int code = write_all(fd, bytes)) return abandon(code);
  // Mode and owner are set before the rename, so the target never appears with the temporary
  // file's permissions, and before the flush, so they are made durable with the bytes.
  if (int code = carry_over(fd, keep)) return abandon(code);
  // The bytes must be stable before the rename, or a crash could leave the target's name on an
  // empty or short file.
  if (flush == Flush::durable && fsync_retrying(fd) != 0) return abandon(errno);
  if (unnamed) {
    if (int code = link_unnamed(fd, dir_fd, temp)) return code;
    named = true;
  }
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return abandon(errno);
  // From here on the new content is in place; an error from sync_folder means that the rename may
  // not outlast a crash.
  if (flush == Flush::none) return 0;
  // The rename itself must reach stable storage, or a crash could bring the
  // old file back after the caller was told the write succeeded.
  return sync_folder(dir_fd);
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  const std::string name = path.filename().native();
  // A bare name has no folder part and a path ending in a slash has no file name; both are
  // refused.
  if (parent.empty() || name.empty()) return os_failure(EINVAL);
  // One descriptor serves the checks and the replacement, so they act on the same folder even if
  // the path changes meanwhile.
  Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_failure(errno);
  struct stat st;
  const bool exists = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (S_ISLNK(st.st_mode)) return os_failure(ELOOP);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return os_failure(EINVAL);
    if (int code = check_writable_at(folder.get(), name)) return os_failure(code);
  }
  if (int code = replace_file_at(folder.get(), name, bytes, exists ? &st : nullptr, TempKind::unnamed))
    return os_failure(code);
  return {};
}

Status atomic_bytes(const fs::path& target, std::string_view bytes) {
  // Checked before anything touches the disk: a bare name would otherwise be
  // written and renamed in whatever folder the process happens to run in.
  const fs::path parent = target.parent_path();
  if (parent.empty()) return fail(std::string(kMissingParent));
  Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_failure(errno);
  // No old status is passed, so a replaced file does not keep its mode: with a umask of 022 it
  // ends as 0644. A link at the target is itself replaced, since rename does not follow it.
  if (int code = replace_file_at(folder.get(), target.filename().native(), bytes, nullptr, TempKind::named))
    return os_failure(code);
  return {};
}

// carry_over takes the mode, owner and group from this. The group matters in a set-group-ID
// folder, where a new file would otherwise get the folder's group.
struct stat owner_only_status() {
  struct stat st{};
  st.st_mode = S_IFREG | 0600;
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  return st;
}

Status atomic_private_bytes(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return fail(std::string(kMissingParent));
  Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_failure(errno);
  const struct stat owner_only = owner_only_status();
  // Unnamed first: the content is never visible under a name before its
  // mode is narrowed.
  if (int code = replace_file_at(folder.get(), target.filename().native(), bytes, &owner_only, TempKind::unnamed))
    return os_failure(code);
  return {};
}

Status save_json(const fs::path& target, const OrderedJson& value) {
  // Converted before the disk is touched: a value that cannot be dumped, such as a string with
  // invalid UTF-8, leaves the target as it was.
  auto text = dump_pretty(value);
  if (!text.ok()) return std::move(text).take_error();
  return atomic_bytes(target, *text);
}

// Closing the descriptor discards a file that never got a name, while a temporary name must be
// unlinked. That unlink goes through the caller's dir_fd, which must then still be open.
StagedWrites::~StagedWrites() {
  for (Entry& entry : entries_) {
    if (entry.fd >= 0) ::close(entry.fd);
    if (!entry.placed && !entry.temp.empty()) ::unlinkat(entry.dir_fd, entry.temp.c_str(), 0);
  }
}

int StagedWrites::stage(int dir_fd, const std::string& name, std::string_view bytes, const struct stat* keep,
                        std::size_t* index) {
  Entry entry{dir_fd, -1, name, {}, false};
  Fd file(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!file) {
    // File systems without unnamed files get a visible temporary name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    entry.temp = atomic_temp_path(fs::path(name)).filename().native();
    file.reset(::openat(dir_fd, entry.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return errno;
  }
  auto abandon = [&](int code) {
    if (!entry.temp.empty()) ::unlinkat(dir_fd, entry.temp.c_str(), 0);
    return code;
  };
  if (int code = write_all(file.get(), bytes)) return abandon(code);
  if (int code = carry_over(file.get(), keep)) return abandon(code);
  // Entries are not removed from the batch, so the index stays valid for place().
  if (index) *index = entries_.size();
  // The entry takes the descriptor after the steps that can return an error, so a file that could
  // not be written adds nothing to the batch.
  entry.fd = file.release();
  entries_.push_back(std::move(entry));
  return 0;
}

// Workers draw indices from the shared counter `next`, so no file is flushed twice in one call. A
// failure does not stop the rest; the first errno recorded is returned, and the caller must check
// it, as place() does not. No stage() or place() may run meanwhile, because the workers read
// entries_ without a lock.
int StagedWrites::flush() {
  // Concurrent flushes share the file system's journal commits.
  constexpr std::size_t kFlushThreads = 16;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failure{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < entries_.size();) {
      if (entries_[i].placed || entries_[i].fd < 0) continue;
      if (fsync_retrying(entries_[i].fd) != 0) {
        int expected = 0;
        failure.compare_exchange_strong(expected, errno);
      }
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread counts as one worker: 3 files start 2 helpers, 256 files start 15. An empty
  // batch starts none.
  const std::size_t width = std::min(kFlushThreads, entries_.size());
  try {
    for (std::size_t k = 1; k < width; ++k) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread still covers everything.
  }
  work();
  // Joined before returning, since the helpers use this function's local variables.
  for (std::thread& helper : helpers) helper.join();
  return failure.load();
}

// May be repeated: a placed entry returns 0, and after a failed rename the recorded temporary name
// leads straight back to the rename. An index outside the batch throws std::out_of_range.
int StagedWrites::place(std::size_t index) {
  Entry& entry = entries_.at(index);
  if (entry.placed) return 0;
  if (entry.temp.empty()) {
    // Nothing there yet: the complete file takes its name in one step, and
    // no temporary name is ever seen in the folder.
    const int code = link_unnamed(entry.fd, entry.dir_fd, entry.name);
    if (code == 0) {
      ::close(entry.fd);
      entry.fd = -1;
      entry.placed = true;
      return 0;
    }
    // EEXIST means that something holds the target's name, which a hard link cannot replace, so
    // the rename route follows.
    if (code != EEXIST) return code;
    const std::string temp = atomic_temp_path(fs::path(entry.name)).filename().native();
    if (int named = link_unnamed(entry.fd, entry.dir_fd, temp)) return named;
    // Recorded before the rename, so that the destructor can remove the name if the rename fails.
    entry.temp = temp;
    crash_point(kTempNamedCrashPoint);
  }
  if (::renameat(entry.dir_fd, entry.temp.c_str(), entry.dir_fd, entry.name.c_str()) != 0) return errno;
  ::close(entry.fd);
  entry.fd = -1;
  entry.placed = true;
  return 0;
}

int StagedWrites::sync_folders() {
  // The set holds each descriptor once: 256 files placed through the same dir_fd cost one folder
  // flush. The first failure ends the loop below.
  std::set<int> folders(touched_.begin(), touched_.end());
  for (const Entry& entry : entries_)
    if (entry.placed) folders.insert(entry.dir_fd);
  for (int folder : folders)
    if (int code = sync_folder(folder)) return code;
  return 0;
}

}  // namespace lumora
