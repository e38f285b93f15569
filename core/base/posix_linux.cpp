/*
 * Loops over `write`, dropping the accepted prefix after each call, so empty input returns 0
 * without a write.
 */
#include "core/base/posix.h"

namespace lumora {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace lumora
