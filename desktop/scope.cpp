/*
 * Decides whether a path lies within the allowed files and folders. scope_check resolves it with
 * canonical_target, then asks scope_contains; ScopeState keeps the lists behind a mutex and runs
 * that check on a copy. Paths are compared by name, so both sides must be canonical: default_scope
 * resolves its folders itself, while allow_folder and allow_file store what they are given.
 */
#include "desktop/scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include "core/base/json.h"
#include "core/base/os_error.h"

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit (ELOOP)

// Puts the parts ahead of what is still queued, so a link's target is walked before the rest of
// the path. The leading "/" is dropped; the caller resets its result for an absolute target.
void push_components(std::deque<std::string>& queue, const fs::path& path) {
  std::deque<std::string> parts;
  for (const fs::path& part : path.relative_path()) parts.push_back(part.string());
  queue.insert(queue.begin(), parts.begin(), parts.end());
}

// Compares whole names, so /a/app does not contain /a/app2. Only names below the folder are tested
// for a leading dot: within /a/.cfg, /a/.cfg/x passes and /a/.cfg/.git does not.
bool below_without_hidden(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty name that a trailing "/" leaves
    if (p == path.end() || *f != *p) return false;
  }
  for (; p != path.end(); ++p) {
    const std::string name = p->string();
    if (!name.empty() && name.front() == '.') return false;
  }
  return true;
}

}  // namespace

// The end of the path may be missing, so a file about to be created can be checked: if /a/l links
// to /b, /a/l/new gives /b/new.
Result<fs::path> canonical_target(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) {
    return fail(std::string(kPathNotAbsolute) + path_text_lossy(path));
  }
  // Walk it component by component with lstat, so that a link anywhere on
  // the way (a dangling one at the end included) is followed as the system
  // would follow it when the operation runs.
  std::deque<std::string> queue;
  push_components(queue, path);
  fs::path result = "/";
  int hops = 0;
  while (!queue.empty()) {
    const std::string name = queue.front();
    queue.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Links in result are already resolved, so this is the real parent; at "/" it stays "/".
      result = result.parent_path();
      continue;
    }
    const fs::path candidate = result / name;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      const int code = errno;
      if (code != ENOENT) return os_failure(code);
      // Missing: what follows cannot exist either. A ".." after it would be
      // refused by the system; folding it here could land on a link.
      for (const std::string& rest : queue) {
        if (rest == "..") return os_failure(ENOENT);
      }
      result = candidate;
      for (const std::string& rest : queue) {
        if (!rest.empty() && rest != ".") result /= rest;
      }
      return result;
    }
    if (S_ISLNK(info.st_mode)) {
      // Counted over the whole walk, nested links included, so a cycle ends at the 41st link.
      if (++hops > kMaxSymlinkHops) return os_failure(ELOOP);
      std::error_code ec;
      const fs::path target = fs::read_symlink(candidate, ec);
      if (ec) return fail(ec.message());
      // A relative target continues from the folder holding the link, since result has not taken
      // the link's name.
      if (target.is_absolute()) result = "/";
      push_components(queue, target);
      continue;
    }
    if (!S_ISDIR(info.st_mode) && !queue.empty()) {
      bool more = false;
      for (const std::string& rest : queue) more = more || (!rest.empty() && rest != ".");
      if (more) return os_failure(ENOTDIR);
    }
    result = candidate;
  }
  return result;
}

// A listed file matches exactly, even a hidden one; the dot rule applies only through folders.
bool scope_contains(const FileScope& scope, const fs::path& canonical) {
  for (const fs::path& file : scope.files) {
    if (file == canonical) return true;
  }
  for (const fs::path& folder : scope.folders) {
    if (below_without_hidden(folder, canonical)) return true;
  }
  return false;
}

Result<fs::path> scope_check(const FileScope& scope, const fs::path& path) {
  Result<fs::path> canonical = canonical_target(path);
  if (!canonical.ok()) {
    if (path.empty() || !path.is_absolute()) return std::move(canonical).take_error();
    // Other failures, such as a link cycle or a folder that may not be searched, read the same as
    // a path outside the scope.
    return fail(std::string(kOutsideScope) + path_text_lossy(path));
  }
  if (!scope_contains(scope, canonical.value())) return fail(std::string(kOutsideScope) + path_text_lossy(path));
  return canonical;
}

ScopeState::ScopeState(FileScope initial) : scope_(std::move(initial)) {}

void ScopeState::allow_folder(const fs::path& canonical) {
  std::lock_guard lock(mutex_);
  for (const fs::path& folder : scope_.folders) {
    if (folder == canonical) return;
  }
  scope_.folders.push_back(canonical);
}

void ScopeState::allow_file(const fs::path& canonical) {
  std::lock_guard lock(mutex_);
  for (const fs::path& file : scope_.files) {
    if (file == canonical) return;
  }
  scope_.files.push_back(canonical);
}

Result<fs::path> ScopeState::check(const fs::path& path) const {
  // A folder allowed after this copy counts from the next check on.
  const FileScope copy = snapshot();  // no lock held across the file system walk
  return scope_check(copy, path);
}

FileScope ScopeState::snapshot() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

// Skips folders that are empty, relative, missing or not directories, home included, so the scope
// can come out empty and then contains nothing. Two names for one folder are stored once.
FileScope default_scope(const fs::path& home, const std::vector<fs::path>& extra_folders) {
  FileScope scope;
  std::vector<fs::path> candidates{home};
  candidates.insert(candidates.end(), extra_folders.begin(), extra_folders.end());
  for (const fs::path& folder : candidates) {
    if (folder.empty() || !folder.is_absolute()) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(canonical, ec)) continue;
    bool known = false;
    for (const fs::path& existing : scope.folders) known = known || existing == canonical;
    if (!known) scope.folders.push_back(canonical);
  }
  return scope;
}

}  // namespace lumora::desktop
