/*
 * Reads a file whole, compares one with given bytes, and tells whether a path leads anywhere. Both
 * readers open without blocking and then check the open descriptor, so a named pipe is turned away
 * instead of stalling the caller. Both also retry a read that a signal interrupted.
 */
#include "core/latex/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/process/process.h"

namespace lumora::latex {

std::string system_error_text(int error) { return std::generic_category().message(error); }

Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_code) {
  auto failed = [&](int error) -> Result<std::string> {
    if (error_code) *error_code = error;
    return fail(system_error_text(error));
  };
  if (error_code) *error_code = 0;
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    // The reported size is only a first guess. A full buffer must grow before the next read,
    // because a read into no space returns 0 and would look like the end: a 10-byte file fills 10,
    // grows to 65546, then is cut back to 10.
    if (filled == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  // A differing size settles it without reading; the loop still checks the length, since the file
  // may grow or shrink meanwhile.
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
    if (n == 0) return compared == bytes.size();
    const auto count = static_cast<std::size_t>(n);
    if (count > bytes.size() - compared || std::memcmp(piece, bytes.data() + compared, count) != 0) return false;
    compared += count;
  }
}

// Follows links, so a dangling link counts as absent, as does an entry stat fails on.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace lumora::latex
