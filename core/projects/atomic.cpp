#include "core/projects/atomic.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/posix.h"
#include "core/base/uuid.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

std::string os_error(int code) { return std::strerror(code); }

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  std::string name = target.filename().native();
  // The extension is what follows the last dot, unless that dot starts the name.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return target.parent_path() / (name + "." + new_uuid() + ".tmp");
}

Status atomic_bytes(const fs::path& target, std::string_view bytes) {
  const fs::path temp = atomic_temp_path(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));

  // Any failure from here on removes the temporary file: the target keeps its
  // old content and no stray ".tmp" file is left beside it.
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error(code));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (fsync_retrying(fd) != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  ::close(fd);

  // The rename itself must reach stable storage, or a crash could bring back
  // the old file after we reported success.
  const fs::path parent = target.parent_path();
  if (parent.empty()) return fail(std::string(kMissingParent));
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(os_error(errno));
  const int rc = fsync_retrying(dir);
  const int code = errno;
  ::close(dir);
  if (rc != 0) return fail(os_error(code));
  return {};
}

Status save_json(const fs::path& target, const OrderedJson& value) {
  auto text = dump_pretty(value);
  if (!text.ok()) return fail(text.error());
  return atomic_bytes(target, *text);
}

}  // namespace lumora::projects
