/*
 * Helpers that frame one exchange with the sync service and the file steps beside it. A caller
 * gets a trimmed key or an auth error, builds the headers from that key, sends, and lets the
 * outcome be sorted into "no answer" or an answer whose status it reads itself. The file helpers
 * create a private archive, unlink it through a scope guard and rename without replacing; the
 * renames report failure through errno, so read it before another system call.
 */
#include "core/sync/service.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/os_error.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

Result<std::string> require_key(std::string_view api_key) {
  std::string key = trim_unicode(api_key);
  if (key.empty()) return SyncError::auth(std::string(kNoApiKey));
  return key;
}

std::optional<Error> unanswered(const HttpExchange& exchange, std::string_view prefix) {
  switch (exchange.outcome) {
    case HttpExchange::Outcome::no_response:
      return SyncError::network(std::string(prefix) + exchange.error);
    case HttpExchange::Outcome::refused:
      return SyncError::insecure(exchange.error);
    case HttpExchange::Outcome::cancelled:
      return SyncError::cancelled();
    // Broken off and stopped count as answers here, so the caller has to check the outcome before
    // relying on the body.
    case HttpExchange::Outcome::complete:
    case HttpExchange::Outcome::broken_off:
    case HttpExchange::Outcome::stopped:
      break;
  }
  return std::nullopt;
}

std::vector<HttpHeader> service_headers(std::string_view trimmed_key) {
  return {{"Authorization", auth_header(trimmed_key)}, {"Accept", "application/json"}};
}

std::optional<std::string> server_message(std::string_view body) {
  Result<Json> parsed = parse_strict_json(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("message");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<TempArchive> create_temp_archive(const fs::path& temp_dir, std::string_view prefix, std::string_view name) {
  const std::string stem = std::string(prefix) + sanitize_folder_name(name) + "-" + std::to_string(now_ms());
  // Another run in the same millisecond takes the next free suffix.
  for (int attempt = 1;; ++attempt) {
    // The first try has no suffix: prefix "p-", name "a/b" and time 1700 give "p-a-b-1700.zip",
    // and the next try gives "p-a-b-1700-2.zip".
    const fs::path path = temp_dir / (stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".zip");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempArchive{path, Fd(fd)};
    // Only a taken name is worth another try; other errors, or a hundredth taken name, end the
    // loop.
    if (errno != EEXIST || attempt >= 100) return os_failure(errno);
  }
}

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean the flag is unsupported. Others, EEXIST included, are final and stay in
  // errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: check, then rename (a narrow race).
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

void RemoveFile::now() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  // An empty path marks the work as done, so the destructor does nothing after an explicit call.
  path_.clear();
}

}  // namespace lumora::sync
