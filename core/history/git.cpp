/*
 * Starts libgit2 and turns its raw results into plain text. The start-up runs under a once flag,
 * so concurrent first callers wait until it is complete.
 */
#include "core/history/git.h"

#include <mutex>

#include "core/base/json.h"
#include "core/base/text.h"

namespace lumora::history {

void library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  });
}

std::string git_error_text() {
  const git_error* error = git_error_last();
  if (!error || !error->message) return "unknown libgit2 error";
  return error->message;
}

std::string oid_hex(const git_oid& id) {
  // One byte more than the digits, for the terminating NUL.
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

std::string_view commit_message_text(const git_commit* commit) {
  const char* message = git_commit_message(commit);
  if (!message) return {};
  std::string_view text(message);
  // The view points into the commit, so it must not outlive it.
  return is_valid_utf8(text) ? text : std::string_view();
}

bool has_line(std::string_view message, std::string_view line) {
  for (std::string_view candidate : split_lines(message))
    if (candidate == line) return true;
  return false;
}

}  // namespace lumora::history
