// Small wrappers over POSIX calls shared by the modules that write files.
#pragma once

#include <cerrno>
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

}  // namespace lumora
