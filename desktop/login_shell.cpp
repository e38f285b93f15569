/*
 * Tries $SHELL, then the password entry, and takes the first that passes one shared check, falling
 * back to /bin/sh.
 */
#include "desktop/login_shell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumora::desktop {

namespace {

bool usable_shell(const char* path) {
  if (!path || *path != '/') return false;
  std::error_code ec;
  // Tests for a regular file too, because X_OK alone also succeeds on a searchable directory.
  return std::filesystem::is_regular_file(path, ec) && ::access(path, X_OK) == 0;
}

}  // namespace

std::filesystem::path login_shell() {
  if (const char* shell = std::getenv("SHELL"); usable_shell(shell)) return shell;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && usable_shell(entry->pw_shell)) return entry->pw_shell;
  return "/bin/sh";
}

}  // namespace lumora::desktop
