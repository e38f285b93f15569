#include "core/history/setup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/base/json.h"
#include "core/history/recording.h"
#include "core/history/state.h"
#include "core/projects/atomic.h"
#include "core/projects/beneath.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kInternalNames[] = {".dazazuridur", ".radeverovuru", ".lumora"};

bool exists_following(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool exists_not_following(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path without_trailing_slash(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return fs::path(std::string(text));
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(a, ec);
  const fs::path cb = fs::weakly_canonical(b, ec);
  return without_trailing_slash(ca.native()) == without_trailing_slash(cb.native());
}

Status create_repository(const fs::path& root) {
  git_repository_init_options options;
  git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, root.c_str(), &options) != 0) return fail(git_error_text());
  git_repository_free(raw);

  // Appended only here, so a repository that already existed never has its
  // .gitignore touched. Read as bytes, so content that is not text survives;
  // a .gitignore that is a link is left alone (info/exclude still keeps the
  // internal folders out).
  auto root_fd = projects::open_root(root);
  if (!root_fd.ok()) return fail(projects::os_error(root_fd.error));
  struct stat old;
  const bool existed = projects::lstat_at(root_fd.fd.get(), ".gitignore", old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return {};
  std::string text;
  if (existed) {
    if (const int code = projects::read_file_at(root_fd.fd.get(), ".gitignore", text); code != 0)
      return fail(projects::os_error(code));
  }
  text += kIgnoreBlock;
  if (const int code = projects::replace_file_at(root_fd.fd.get(), ".gitignore", text, existed ? &old : nullptr);
      code != 0)
    return fail(projects::os_error(code));
  return {};
}

// Writes the repository's index from HEAD's tree when it has none.
Status index_from_head(const fs::path& root) {
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, root.c_str()) != 0) return fail(git_error_text());
  Repository repo(raw);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo.get()) != 0) return fail(git_error_text());
  Index index(raw_index);
  if (git_index_entrycount(index.get()) > 0) return {};
  Commit commit = head(repo.get());
  if (!commit) return {};
  git_tree* raw_tree = nullptr;
  if (git_commit_tree(&raw_tree, commit.get()) != 0) return fail(git_error_text());
  Tree tree(raw_tree);
  if (git_index_read_tree(index.get(), tree.get()) != 0 || git_index_write(index.get()) != 0)
    return fail(git_error_text());
  return {};
}

Status migrate(const fs::path& root, const fs::path& legacy) {
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, legacy.c_str()) != 0) return fail(std::string(kCorruptLegacyHistory) + git_error_text());
  const fs::path legacy_git = without_trailing_slash(git_repository_path(raw));
  const bool was_bare = git_repository_is_bare(raw);
  git_repository_free(raw);
  if (::rename(legacy_git.c_str(), (root / ".git").c_str()) != 0)
    return fail(std::string(kMigrationFailed) + std::strerror(errno));

  if (git_repository_open(&raw, root.c_str()) != 0) return fail(git_error_text());
  Repository repo(raw);
  git_config* raw_config = nullptr;
  if (git_repository_config(&raw_config, repo.get()) != 0) return fail(git_error_text());
  Config config(raw_config);
  // Entries that point into the old layout; missing ones are fine.
  (void)git_config_delete_entry(config.get(), "core.worktree");
  (void)git_config_delete_entry(config.get(), "core.excludesfile");
  git_error_clear();
  if (was_bare) {
    // A bare history becomes the project's own repository: it gets the
    // project as work tree and an index equal to its HEAD, or every later
    // recording would see a bare repository, or all files staged for
    // deletion.
    if (git_config_set_bool(config.get(), "core.bare", 0) != 0) return fail(git_error_text());
    if (auto made = index_from_head(root); !made.ok()) return made;
  }

  for (const fs::path& source : {root / ".dazazuridur" / "history-exclude", root / ".radeverovuru" / "history-exclude"}) {
    if (!exists_following(source)) continue;
    std::error_code ec;
    fs::create_directories(root / ".git" / "info", ec);
    if (ec) return fail(ec.message());
    fs::copy_file(source, root / ".git" / "info" / "exclude", fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    break;
  }
  return {};
}

Status write_excludes(git_repository* repo, const fs::path& root) {
  const fs::path info = common_folder(repo) / "info";
  std::error_code ec;
  fs::create_directories(info, ec);
  if (ec) return fail(ec.message());
  const fs::path file = info / "exclude";
  auto existing = read_optional(file);
  if (!existing.ok()) return std::move(existing).take_error();
  std::string text = existing->value_or("");
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  auto document = prefix(repo, root);
  if (!document.ok()) return std::move(document).take_error();

  bool appended = false;
  for (std::string_view name : kInternalNames) {
    const std::string line = exclude_line(*document, name);
    if (has_line(text, line)) continue;
    text += "\n" + line + "\n";
    appended = true;
  }
  // Rewriting identical bytes would change nothing but the file's time.
  if (!appended && existing->has_value()) return {};
  return projects::atomic_bytes(file, text);
}

// A migrated legacy repository with a work tree leaves its folder behind
// without the `.git` inside; a migration cut off after its rename is
// completed here. Every failure is ignored.
void repair_migration(git_repository* repo, const fs::path& root) {
  const fs::path legacy = root / ".dazazuridur" / "history";
  if (exists_following(legacy / ".git") || !exists_following(legacy)) return;
  if (!same_folder(git_folder(repo), root / ".git")) return;
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) != 0) {
    git_error_clear();
    return;
  }
  Config config(raw);
  (void)git_config_delete_entry(config.get(), "core.worktree");
  git_error_clear();
}

// Our own index.lock left by a crashed recording blocks the user's Git; the
// first call after a restart clears it rather than waiting for a recording.
void clear_stale_lock(const Location& location, git_repository* repo) {
  auto current = state(location.root);
  if (!current.ok() || current->pending.empty()) return;
  (void)recover_index(repo, current->pending.front());
}

}  // namespace

std::string exclude_line(std::string_view document, std::string_view folder) {
  std::string escaped;
  for (char c : utf8_lossy(document)) {
    if (c == '\\') c = '/';
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '!' || c == '#' || c == ' ') escaped += '\\';
    escaped += c;
  }
  std::string line = "/";
  if (!escaped.empty()) line += escaped + "/";
  line += folder;
  line += "/";
  return line;
}

Result<bool> empty_legacy_history(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(ec.message());
  if (entries.empty()) return true;
  if (entries.size() != 1 || entries.front().path().filename() != ".git") return false;
  const fs::file_status status = entries.front().symlink_status(ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator inner(entries.front().path(), ec);
  if (ec) return fail(ec.message());
  return inner == fs::directory_iterator();
}

Status initialize(const Location& location, std::optional<FileMap> baseline) {
  library();
  auto lock = mutex(location);
  auto guard = lock->lock();
  if (!guard.ok()) return std::move(guard).take_error();
  const fs::path& root = location.root;

  if (!open_repo(location).ok()) {
    git_error_clear();
    if (exists_not_following(root / ".git")) return fail(std::string(kExistingGitBroken));
    const fs::path legacy = root / ".dazazuridur" / "history";
    const fs::path older = root / ".radeverovuru" / "history.git";
    Status made;
    if (exists_following(legacy)) {
      made = migrate(root, legacy);
    } else if (exists_following(older)) {
      auto empty = empty_legacy_history(older);
      if (!empty.ok()) return std::move(empty).take_error();
      made = *empty ? create_repository(root) : migrate(root, older);
    } else {
      made = create_repository(root);
    }
    if (!made.ok()) return made;
  }

  auto repo = open_repo(location);
  if (!repo.ok()) return std::move(repo).take_error();
  if (auto excluded = write_excludes(repo->get(), root); !excluded.ok()) return excluded;
  repair_migration(repo->get(), root);
  if (head(repo->get())) {
    clear_stale_lock(location, repo->get());
    return {};
  }

  FileMap files;
  if (baseline) {
    files = std::move(*baseline);
  } else {
    auto captured = capture(location);
    if (!captured.ok()) return std::move(captured).take_error();
    files = std::move(*captured);
  }
  // The initial version holds the ignore block even when the baseline was
  // taken before it was appended.
  if (auto ignore = read_optional(root / ".gitignore"); ignore.ok() && ignore->has_value())
    files[".gitignore"] = std::move(**ignore);
  auto patch = snapshot_patch(location, std::move(files));
  if (!patch.ok()) return std::move(patch).take_error();
  auto recorded = record_locked(location, std::string(kInitialOperation), std::string(kInitialMessage),
                                std::move(*patch));
  if (!recorded.ok()) return std::move(recorded).take_error();
  return {};
}

}  // namespace lumora::history
