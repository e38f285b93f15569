/*
 * Opens, reads, replaces and removes files of a project through folder descriptors: the root is
 * resolved and opened, the folder is opened beneath it, and the file's name is then used relative
 * to that folder. `RuleFiles` instead checks plain paths with `lstat` before it lets libgit2 read
 * its ignore rules.
 */
#include "core/history/project_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/history/repository.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

// These three codes mean that something other than a real folder is in the way. The text names the
// whole folder asked for, which need not be the component at fault.
Error folder_failure(const fs::path& root, std::string_view relative, int code) {
  if (code == ELOOP || code == ENOTDIR || code == EEXIST)
    return fail(std::string(kNotAFolder) + path_text_lossy(root / relative));
  return os_failure(code);
}

}  // namespace

Result<Fd> open_project(const fs::path& root) {
  LUMORA_ASSIGN_OR_RETURN(auto canonical, projects::resolve(root, ""));
  projects::Opened opened = projects::open_root(canonical);
  if (!opened.ok()) return os_failure(opened.error);
  return std::move(opened.fd);
}

Result<std::optional<Fd>> open_project_folder(const fs::path& root, std::string_view relative, bool create) {
  LUMORA_ASSIGN_OR_RETURN(auto project, open_project(root));
  projects::Opened folder = projects::open_folder_beneath(project.get(), relative, create);
  if (folder.ok()) return std::optional<Fd>(std::move(folder.fd));
  // Missing is an answer only when nothing was to be made; with `create` the same code is a real
  // failure. A project root that cannot be opened has already failed above.
  if (folder.error == ENOENT && !create) return std::optional<Fd>();
  return folder_failure(root, relative, folder.error);
}

Result<std::optional<std::string>> read_project_file(const fs::path& root, std::string_view relative) {
  const auto [parent, name] = projects::split_parent(relative);
  LUMORA_ASSIGN_OR_RETURN(auto folder, open_project_folder(root, parent, false));
  if (!folder) return std::optional<std::string>();
  return read_state_file_at(folder->get(), std::string(name), root / relative);
}

Status write_project_file(const fs::path& root, std::string_view folder, std::string_view name,
                          std::string_view bytes, Flush flush) {
  // Kept as a Result: a local copy of the optional descriptor trips GCC's
  // maybe-uninitialized warning, though creating always yields one.
  auto dir = open_project_folder(root, folder, true);
  if (!dir.ok()) return std::move(dir).take_error();
  const int fd = (*dir)->get();
  struct stat old;
  // A link or other non-regular entry counts as not existing, so its mode is not taken over. `old`
  // is filled only when `lstat_at` succeeds, hence the null pointer below otherwise.
  const bool existed = projects::lstat_at(fd, std::string(name), old) == 0 && S_ISREG(old.st_mode);
  if (int code = replace_file_at(fd, std::string(name), bytes, existed ? &old : nullptr, TempKind::named, flush))
    return os_failure(code);
  return {};
}

Status remove_project_file(const fs::path& root, std::string_view folder, std::string_view name) {
  LUMORA_ASSIGN_OR_RETURN(auto dir, open_project_folder(root, folder, false));
  if (!dir) return {};
  // With flags 0 a link is removed itself, not its target, and a folder is refused.
  if (::unlinkat(dir->get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

Status RuleFiles::check_file(const fs::path& file) {
  struct stat st;
  // `lstat` looks at the entry itself, so even a link to a regular file is refused.
  if (::lstat(file.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return fail(std::string(kRuleFileNotRegular) + path_text_lossy(file));
  return {};
}

Status RuleFiles::check(std::string_view repository_path) {
  if (!exclude_checked_) {
    LUMORA_TRY(check_file(common_folder(repo_) / "info" / "exclude"));
    // Set only after the check passed, so a refused file is looked at again on the next call.
    exclude_checked_ = true;
  }
  // A bare repository has no work tree and so no `.gitignore` files to check.
  const char* workdir = git_repository_workdir(repo_);
  if (!workdir) return {};
  // The work tree's top, then each folder down to the path's own.
  std::string_view folder;
  // For "a/b/c.tex" `folder` is "", then "a", then "a/b"; the search from index 4 finds no further
  // slash and ends the loop.
  for (;;) {
    if (!folders_.contains(folder)) {
      LUMORA_TRY(check_file(fs::path(workdir) / folder / ".gitignore"));
      folders_.emplace(folder);
    }
    const auto slash = repository_path.find('/', folder.empty() ? 0 : folder.size() + 1);
    if (slash == std::string_view::npos) return {};
    folder = repository_path.substr(0, slash);
  }
}

Result<bool> RuleFiles::ignored(std::string_view repository_path) {
  // Must come before the question to libgit2, which opens the rule files itself.
  LUMORA_TRY(check(repository_path));
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo_, std::string(repository_path).c_str()) != 0)
    return fail(git_error_text());
  return ignored != 0;
}

}  // namespace lumora::history
