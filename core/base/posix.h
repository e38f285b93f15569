// Small wrappers over POSIX calls shared by the modules that write files.
#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace lumora {

// fsync, repeated while a signal interrupts it.
inline int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Writes every byte, going on after a short write or an interrupting signal:
// 0 once all are written, else the errno of the write that failed (a write
// that takes nothing gives EIO rather than looping for ever). A pipe whose
// reader is gone raises SIGPIPE as any write does: the process module's
// `write_all` blocks it for writes to a child.
int write_all(int fd, std::string_view bytes);

}  // namespace lumora
