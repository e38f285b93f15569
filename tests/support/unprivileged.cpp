/*
 * Runs a test body as an unprivileged user in a forked child and hands back its exit status, and
 * opens folders so that user can reach a path.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::testing {

bool can_drop_to_nobody() { return ::geteuid() == 0; }

int as_nobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The user id goes last, because without root the groups could no longer be changed. Status
    // 255 is reserved for a failed switch.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

void let_nobody_reach(const std::filesystem::path& path) {
  for (std::filesystem::path p = path; p.has_relative_path(); p = p.parent_path()) {
    struct stat st;
    // A 0700 folder becomes 0701: it can be passed through but not listed.
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH)) continue;
    ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
  }
}

}  // namespace lumora::testing
