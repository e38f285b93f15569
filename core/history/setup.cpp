#include "core/history/setup.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/base/json.h"
#include "core/history/project_files.h"
#include "core/history/recording.h"
#include "core/history/state.h"
#include "core/projects/atomic.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"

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

// A legacy history folder of older versions: `<parent>/<name>` inside the
// project.
struct Legacy {
  std::string_view parent;
  std::string_view name;
  std::string relative() const { return std::string(parent) + "/" + std::string(name); }
};

constexpr Legacy kLegacyHistory{".dazazuridur", "history"};
constexpr Legacy kOlderLegacyHistory{".radeverovuru", "history.git"};

// Whether the legacy folder is there, looked at without following a link. A
// link in place of it, or of the folder holding it, is refused: migrating
// would move whatever it leads to into this project.
Result<bool> legacy_present(int root_fd, const fs::path& root, const Legacy& legacy) {
  struct stat st;
  if (projects::lstat_at(root_fd, std::string(legacy.parent), st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return fail(std::string(kNotAFolder) + path_text_lossy(root / legacy.parent));
  if (!S_ISDIR(st.st_mode)) return false;
  projects::Opened parent = projects::open_folder_beneath(root_fd, legacy.parent, false);
  if (!parent.ok()) return fail(std::string(kNotAFolder) + path_text_lossy(root / legacy.parent));
  if (projects::lstat_at(parent.fd.get(), std::string(legacy.name), st) != 0) return false;
  if (S_ISLNK(st.st_mode))
    return fail(std::string(kLegacyHistoryRefused) + path_text_lossy(root / legacy.relative()));
  return true;
}

// The settings of a repository the set-up made: nothing that names a program,
// a hook folder, a filter or another work tree.
constexpr std::string_view kMigratedConfig =
    "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n";

// What a migrated Git folder keeps: its objects, its references and their
// logs, HEAD and its exclude file. Everything else (hooks, settings, the
// index, attributes, grafts, worktrees, modules) is left behind.
constexpr std::string_view kKeptEntries[] = {"HEAD", "objects", "refs", "packed-refs", "logs", "config", "info"};

bool kept(std::string_view name) {
  for (std::string_view entry : kKeptEntries)
    if (entry == name) return true;
  return false;
}

// Whether anything below the folder open on `dir_fd` is a link or special
// file (new objects or references written through one would land outside).
bool only_plain_entries(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool plain = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (projects::lstat_at(::dirfd(dir), name, st) != 0) {
      plain = false;
    } else if (S_ISDIR(st.st_mode)) {
      projects::Opened child = projects::open_folder_beneath(::dirfd(dir), name, false);
      plain = child.ok() && only_plain_entries(child.fd.get());
    } else {
      plain = S_ISREG(st.st_mode);
    }
    if (!plain) break;
  }
  ::closedir(dir);
  return plain;
}

// The names of the entries of the folder open on `dir_fd`.
Result<std::vector<std::string>> entry_names(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
      names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// Whether what a migration keeps of the legacy Git folder open on `git_fd`
// is plain: HEAD and packed-refs regular files, objects, refs and logs
// folders with nothing but folders and regular files inside. Checked before
// anything changes.
Status check_legacy(int git_fd, const fs::path& shown) {
  LUMORA_ASSIGN_OR_RETURN(const std::vector<std::string> names, entry_names(git_fd));
  for (const std::string& name : names) {
    struct stat st;
    if (projects::lstat_at(git_fd, name, st) != 0) return os_failure(errno);
    bool plain = true;
    if (name == "objects" || name == "refs" || name == "logs") {
      projects::Opened inner = projects::open_folder_beneath(git_fd, name, false);
      plain = inner.ok() && only_plain_entries(inner.fd.get());
    } else if (name == "HEAD" || name == "packed-refs") {
      plain = S_ISREG(st.st_mode);
    }
    if (!plain) return fail(std::string(kLegacyHistoryRefused) + path_text_lossy(shown / name));
  }
  return {};
}

// Strips the legacy Git folder open on `git_fd` down to what a migration
// keeps, before it becomes the project's: done first, a crash at any point
// leaves a legacy folder that the next set-up strips again and then moves.
Status strip_legacy(int git_fd) {
  LUMORA_ASSIGN_OR_RETURN(const std::vector<std::string> names, entry_names(git_fd));
  for (const std::string& name : names) {
    if (name == "info") {
      // Only its exclude file stays.
      std::string exclude;
      projects::Opened info = projects::open_folder_beneath(git_fd, name, false);
      const bool keep = info.ok() && projects::read_file_at(info.fd.get(), "exclude", exclude) == 0;
      if (int code = projects::remove_tree_at(git_fd, name)) return os_failure(code);
      if (!keep) continue;
      projects::Opened fresh = projects::open_folder_beneath(git_fd, name, true);
      if (!fresh.ok()) return os_failure(fresh.error);
      if (int code = replace_file_at(fresh.fd.get(), "exclude", exclude, nullptr, TempKind::named))
        return os_failure(code);
    } else if (!kept(name)) {
      if (int code = projects::remove_tree_at(git_fd, name)) return os_failure(code);
    }
  }
  // Replaced whole, so a crash never leaves the repository without settings;
  // only a folder in its place has to go first.
  struct stat st;
  if (projects::lstat_at(git_fd, "config", st) == 0 && S_ISDIR(st.st_mode))
    if (int code = projects::remove_tree_at(git_fd, "config")) return os_failure(code);
  if (int code = replace_file_at(git_fd, "config", kMigratedConfig, nullptr, TempKind::named)) return os_failure(code);
  return {};
}

// The exclude file a legacy history used, read before anything moves.
Result<std::optional<std::string>> legacy_exclude(const fs::path& root) {
  for (std::string_view folder : {kLegacyHistory.parent, kOlderLegacyHistory.parent}) {
    auto bytes = read_project_file(root, std::string(folder) + "/history-exclude");
    if (!bytes.ok() || *bytes) return bytes;
  }
  return std::optional<std::string>();
}

// Whether the folder open on `git_fd` has the shape of a Git folder.
bool git_shaped(int git_fd) {
  struct stat head, objects, refs;
  return projects::lstat_at(git_fd, "HEAD", head) == 0 && S_ISREG(head.st_mode) &&
         projects::lstat_at(git_fd, "objects", objects) == 0 && S_ISDIR(objects.st_mode) &&
         projects::lstat_at(git_fd, "refs", refs) == 0 && S_ISDIR(refs.st_mode);
}

Status migrate(const fs::path& root, int root_fd, const Legacy& legacy) {
  const fs::path folder = root / legacy.relative();
  const auto refused = [&](const fs::path& what) { return fail(std::string(kLegacyHistoryRefused) + path_text_lossy(what)); };
  // The Git folder is the legacy folder's own `.git` folder, or the legacy
  // folder itself (bare); a `.git` file naming another repository, or a link,
  // is not this project's history.
  projects::Opened legacy_fd = projects::open_folder_beneath(root_fd, legacy.relative(), false);
  if (!legacy_fd.ok()) return refused(folder);
  struct stat st;
  const bool inner = projects::lstat_at(legacy_fd.fd.get(), ".git", st) == 0;
  if (inner && !S_ISDIR(st.st_mode)) return refused(folder / ".git");
  projects::Opened parent = inner ? std::move(legacy_fd) : projects::open_folder_beneath(root_fd, legacy.parent, false);
  if (!parent.ok()) return refused(folder);
  const std::string git_name = inner ? ".git" : std::string(legacy.name);
  const fs::path git = inner ? folder / ".git" : folder;
  projects::Opened git_fd = projects::open_folder_beneath(parent.fd.get(), git_name, false);
  if (!git_fd.ok()) return refused(git);

  // Everything that can refuse the migration comes before the first change.
  LUMORA_ASSIGN_OR_RETURN(auto exclude, legacy_exclude(root));
  LUMORA_TRY(check_legacy(git_fd.fd.get(), git));
  // Stripped before the library reads anything of it: its settings could
  // name programs, or include files from anywhere.
  if (git_shaped(git_fd.fd.get())) LUMORA_TRY(strip_legacy(git_fd.fd.get()));
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, folder.c_str()) != 0) return fail(std::string(kCorruptLegacyHistory) + git_error_text());
  Repository opened(raw);
  if (without_trailing_slash(git_repository_path(raw)) != git ||
      without_trailing_slash(git_repository_commondir(raw)) != git)
    return refused(git);
  opened.reset();

  if (::renameat(parent.fd.get(), git_name.c_str(), root_fd, ".git") != 0)
    return fail(std::string(kMigrationFailed) + std::strerror(errno));

  // Its index stayed behind: the new one equals HEAD, or every later
  // recording would see all files staged for deletion.
  LUMORA_TRY(index_from_head(root));
  if (exclude) {
    projects::Opened info = projects::open_folder_beneath(root_fd, ".git/info", true);
    if (!info.ok()) return os_failure(info.error);
    if (int code = replace_file_at(info.fd.get(), "exclude", *exclude, nullptr, TempKind::named))
      return os_failure(code);
  }
  return {};
}

Status write_excludes(git_repository* repo, const fs::path& root) {
  const fs::path common = common_folder(repo);
  Fd common_fd(::open(common.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!common_fd) return os_failure(errno);
  // Never through a link: the file is read, and then replaced whole.
  projects::Opened info = projects::open_folder_beneath(common_fd.get(), "info", true);
  if (!info.ok()) return fail(std::string(kRuleFileNotRegular) + path_text_lossy(common / "info"));
  struct stat old;
  const bool existed = projects::lstat_at(info.fd.get(), "exclude", old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return fail(std::string(kRuleFileNotRegular) + path_text_lossy(common / "info" / "exclude"));
  LUMORA_ASSIGN_OR_RETURN(auto existing, read_state_file_at(info.fd.get(), "exclude", common / "info" / "exclude"));
  std::string text = existing.value_or("");
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo, root));

  bool appended = false;
  for (std::string_view name : kInternalNames) {
    const std::string line = exclude_line(document, name);
    if (has_line(text, line)) continue;
    text += "\n" + line + "\n";
    appended = true;
  }
  // Rewriting identical bytes would change nothing but the file's time.
  if (!appended && existing.has_value()) return {};
  if (int code = replace_file_at(info.fd.get(), "exclude", text, existed ? &old : nullptr, TempKind::named))
    return os_failure(code);
  return {};
}

// The lines of the ignore block as earlier versions wrote it, after its
// "# codex-lumora" line.
constexpr std::string_view kEarlierBlockLines[] = {
    ".dazazuridur/", ".radeverovuru/", ".lumora/", "*.pdf", "*.aux", "*.log", "*.out", "*.toc", "*.lof", "*.lot",
    "*.fls", "*.fdb_latexmk", "*.synctex*", "*.bbl", "*.blg", "*.bcf", "*.run.xml", ".env*", "node_modules/",
    "venv/", "__pycache__/"};
constexpr std::string_view kBlockMarker = "# codex-lumora";
constexpr std::string_view kEveryPdf = "*.pdf";

bool earlier_block_line(std::string_view line) {
  for (std::string_view known : kEarlierBlockLines)
    if (line == known) return true;
  return false;
}

// Set-ups of earlier versions wrote "*.pdf" into the ignore block, which kept
// every figure PDF out of the history; the line goes, and nothing else of the
// file changes. A .gitignore that is not a regular file is left alone.
void correct_ignore_block(const fs::path& root) {
  auto text = read_project_file(root, ".gitignore");
  if (!text.ok() || !*text) return;
  std::string updated = correct_ignore_text(**text);
  if (updated != **text) (void)write_project_file(root, "", ".gitignore", updated);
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

std::string correct_ignore_text(std::string_view text) {
  std::string out;
  bool in_block = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view piece = text.substr(start, end - start);
    std::string_view line = piece;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end;
    if (line == kBlockMarker) {
      in_block = true;
    } else if (in_block && earlier_block_line(line)) {
      if (line == kEveryPdf) continue;
    } else {
      in_block = false;
    }
    out += piece;
  }
  return out;
}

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
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  const fs::path& root = location.root;

  if (!open_repo(location).ok()) {
    git_error_clear();
    if (exists_not_following(root / ".git")) return fail(std::string(kExistingGitBroken));
    LUMORA_ASSIGN_OR_RETURN(auto project, open_project(root));
    LUMORA_ASSIGN_OR_RETURN(auto canonical, projects::resolve(root, ""));
    LUMORA_ASSIGN_OR_RETURN(auto legacy, legacy_present(project.get(), canonical, kLegacyHistory));
    LUMORA_ASSIGN_OR_RETURN(auto older,
                            legacy ? Result<bool>(false) : legacy_present(project.get(), canonical, kOlderLegacyHistory));
    Status made;
    if (legacy) {
      made = migrate(canonical, project.get(), kLegacyHistory);
    } else if (older) {
      LUMORA_ASSIGN_OR_RETURN(auto empty, empty_legacy_history(canonical / kOlderLegacyHistory.relative()));
      made = empty ? create_repository(root) : migrate(canonical, project.get(), kOlderLegacyHistory);
    } else {
      made = create_repository(root);
    }
    if (!made.ok()) return made;
  }

  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  if (auto excluded = write_excludes(repo.get(), root); !excluded.ok()) return excluded;
  repair_migration(repo.get(), root);
  correct_ignore_block(root);
  if (head(repo.get())) {
    clear_stale_lock(location, repo.get());
    return {};
  }

  FileMap files;
  if (baseline) {
    files = std::move(*baseline);
  } else {
    LUMORA_ASSIGN_OR_RETURN(auto captured, capture(location));
    files = std::move(captured);
  }
  // The initial version holds the ignore block even when the baseline was
  // taken before it was appended; never what a link there points to.
  if (auto ignore = read_project_file(root, ".gitignore"); ignore.ok() && ignore->has_value())
    files[".gitignore"] = std::move(**ignore);
  LUMORA_ASSIGN_OR_RETURN(auto patch, snapshot_patch(location, std::move(files)));
  auto recorded = record_locked(location, std::string(kInitialOperation), std::string(kInitialMessage),
                                std::move(patch));
  if (!recorded.ok()) return std::move(recorded).take_error();
  return {};
}

}  // namespace lumora::history
