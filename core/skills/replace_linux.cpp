/*
 * Puts staged skill folders into the target by renaming them, so no file is copied here.
 * install_staged syncs the staging file system, then hands each name to replace_one, which moves
 * the folder in when nothing is installed, exchanges the two when something is, or goes through a
 * backup when the exchange is unsupported or switched off. The inner steps report failure as text,
 * empty for success, and install_staged wraps that text in its own error. Skills replaced before a
 * failure stay replaced.
 */
#include "core/skills/replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>

#include "core/base/json.h"
#include "core/base/posix.h"
#include "core/projects/beneath.h"
#include "core/skills/crash_points.h"
#include "core/skills/transient_names.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;
using projects::Fd;
using projects::os_error;

// One switch for the whole process, read anew for each skill. When false, an installed skill goes
// straight to the backup route.
std::atomic<bool> exchange_allowed{true};

// lstat does not follow links, so even a dangling link at `path` counts as present.
bool present(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The error code is dropped on purpose of the signature: a clean-up that fails does not turn a
// finished replacement into a failure.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The staged bytes reach the disk before any installed folder is swapped
// out, so that even a power cut never leaves a skill with empty files.
void flush_file_system(const fs::path& folder) {
  // syncfs covers the whole file system that holds `folder`, so the staged tree need not be walked
  // file by file.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::syncfs(fd.get());
}

// Renames change a folder's entries, not the files in it, so the folder itself is what gets
// synced.
void flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync_retrying(fd.get());
}

// Hands errno back as a value, so later calls cannot overwrite it before the caller has chosen a
// route.
int rename2(const fs::path& from, const fs::path& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

// These codes mean the kernel or file system lacks the flag, so another route may still work.
// Other codes count as real failures.
bool unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

// The two-rename replacement through a backup; the inner error text, or empty.
std::string replace_through_backup(const fs::path& staged, const fs::path& final, const fs::path& target,
                                   const std::string& name) {
  const fs::path backup = backup_path(target, name, new_transient_id());
  if (::rename(final.c_str(), backup.c_str()) != 0)
    return "Failed to prepare replacement for " + path_text_lossy(final) + ": " + os_error(errno);
  crash_point("backup-made " + name);
  if (::rename(staged.c_str(), final.c_str()) != 0) {
    // The text takes errno first, because the restoring rename below may set it again.
    std::string inner = "Failed to install " + path_text_lossy(final) + ": " + os_error(errno);
    if (::rename(backup.c_str(), final.c_str()) != 0) inner += " Restore also failed: " + os_error(errno);
    return inner;
  }
  crash_point("swapped " + name);
  // The backup goes only after the new copy is in place; until then it is the way back.
  remove_quietly(backup);
  crash_point("old-removed " + name);
  return {};
}

// One skill into place; the inner error text, or empty.
std::string replace_one(const fs::path& staged, const fs::path& final, const fs::path& target,
                        const std::string& name) {
  if (!present(final)) {
    int code = rename2(staged, final, RENAME_NOREPLACE);
    // A plain rename replaces an empty folder but fails with EEXIST or ENOTEMPTY on a filled one,
    // which is why both codes lead on to the replacement below.
    if (code != 0 && unsupported(code)) code = ::rename(staged.c_str(), final.c_str()) == 0 ? 0 : errno;
    if (code == 0) {
      crash_point("swapped " + name);
      return {};
    }
    // Made meanwhile by someone else: replace it like an installed skill.
    if (code != EEXIST && code != ENOTEMPTY) return "Failed to install " + path_text_lossy(final) + ": " + os_error(code);
  }
  if (exchange_allowed.load()) {
    const int code = rename2(staged, final, RENAME_EXCHANGE);
    if (code == 0) {
      crash_point("swapped " + name);
      remove_quietly(staged);  // the old copy now
      crash_point("old-removed " + name);
      return {};
    }
    // Only a missing feature leads on to the backup route: EOPNOTSUPP continues, while EACCES ends
    // here with the installed folder untouched.
    if (!unsupported(code)) return "Failed to install " + path_text_lossy(final) + ": " + os_error(code);
  }
  return replace_through_backup(staged, final, target, name);
}

}  // namespace

void allow_exchange(bool allowed) { exchange_allowed.store(allowed); }

Result<std::size_t> install_staged(const fs::path& staging, const std::vector<std::string>& names,
                                   const fs::path& target) {
  flush_file_system(staging);
  crash_point("staged");
  std::size_t count = 0;
  for (const std::string& name : names) {
    const fs::path final = target / name;
    const std::string inner = replace_one(staging / name, final, target, name);
    if (!inner.empty()) {
      // Skills not yet reached are dropped with the staging folder; the flush after it is for
      // those already swapped in.
      remove_quietly(staging);
      flush_folder(target);
      return fail("Failed to replace " + path_text_lossy(final) + " with staged skill " + name + ": " + inner);
    }
    ++count;
  }
  flush_folder(target);
  remove_quietly(staging);
  return count;
}

void recover_skills_folder(const fs::path& target) {
  std::error_code ec;
  std::map<std::string, std::vector<fs::path>> backups;  // by the skill they belong to
  for (fs::directory_iterator it(target, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto owner = backup_owner(it->path().filename().native())) backups[*owner].push_back(it->path());
  for (auto& [owner, paths] : backups) {
    // Sorting makes the choice repeatable when one skill has several backups: if the skill is
    // missing and the first is renamed back, the others are deleted.
    std::sort(paths.begin(), paths.end());
    const fs::path skill = target / owner;
    auto keep = paths.end();
    // Cut off between its two renames: the backup is the only copy left.
    if (!present(skill) && ::rename(paths.front().c_str(), skill.c_str()) == 0) keep = paths.begin();
    for (auto it = paths.begin(); it != paths.end(); ++it)
      if (it != keep) remove_quietly(*it);
  }
  const std::string target_name = target.filename().native();
  fs::path parent = target.parent_path();
  // A bare relative name such as "skills" has an empty parent path, which cannot be listed, so the
  // current folder stands in.
  if (parent.empty()) parent = ".";
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_staging_name(it->path().filename().native(), target_name)) remove_quietly(it->path());
}

}  // namespace lumora::skills
