#include "core/history/capture.h"

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/history/project_files.h"
#include "core/history/stat_cache.h"
#include "core/projects/beneath.h"
#include "core/projects/filters.h"
#include "core/projects/paths.h"
#include "core/runtime/worker_pool.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kInternalFolders = {
    ".git", ".lumora", ".dazazuridur", ".radeverovuru", "venv", "target", "__pycache__", "node_modules"};

constexpr std::array<std::string_view, 16> kGeneratedExtensions = {
    "aux", "log", "out", "toc", "lof", "lot", "fls", "bbl", "blg", "nav", "snm", "vrb", "bcf", "pyc", "synctex",
    "fdb_latexmk"};

bool internal_component(std::string_view component) { return projects::listed_in(kInternalFolders, component); }

std::string key_text(std::string_view raw) {
  std::string text = utf8_lossy(raw);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

struct TreeWalk {
  git_repository* repo;
  TrackedEntries& out;
  std::string error;  // a symbolic link stops the walk at once

  bool walk(const git_tree* tree, const std::string& folder) {
    const std::size_t count = git_tree_entrycount(tree);
    for (std::size_t i = 0; i < count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
      const std::string name = git_tree_entry_name(entry);
      const std::string path = folder.empty() ? name : folder + "/" + name;
      const git_object_t type = git_tree_entry_type(entry);
      if (type == GIT_OBJECT_TREE) {
        // Everything below an internal folder is internal too.
        if (internal_component(name)) continue;
        git_tree* raw = nullptr;
        if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) != 0) {
          error = git_error_text();
          return false;
        }
        Tree child(raw);
        if (!walk(child.get(), path)) return false;
        continue;
      }
      if (type != GIT_OBJECT_BLOB) continue;
      std::string key = key_text(path);
      if (internal(key)) continue;
      const git_filemode_t mode = git_tree_entry_filemode(entry);
      if (mode == GIT_FILEMODE_LINK) {
        error = std::string(kTrackedSymlink);
        return false;
      }
      out.insert_or_assign(std::move(key), TrackedEntry{*git_tree_entry_id(entry), mode});
    }
    return true;
  }
};

// Reads a regular file without following a link; nothing when the path is no
// longer a regular file.
Result<std::optional<std::string>> read_if_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::optional<std::string>();
    return fail(std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::optional<std::string>();
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(std::strerror(code));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

// HEAD's tracked files (ids and modes, not contents), and the open
// repository: comparing blob ids spares reading every tracked blob.
struct Tracked {
  Repository repo;
  std::string prefix;
  TrackedEntries entries;
};

Result<Tracked> tracked(const Location& location) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  Tree tree = head_tree(repo.get());
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo.get(), location.root));
  LUMORA_ASSIGN_OR_RETURN(auto entries, tracked_entries(repo.get(), document, tree.get()));
  return Tracked{std::move(repo), std::move(document), std::move(entries)};
}

bool same_blob(std::string_view bytes, const git_oid& id) {
  git_oid hashed;
  return git_odb_hash(&hashed, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&hashed, &id);
}

}  // namespace

git_filemode_t executable_or_not(std::uint32_t mode) {
  return mode == GIT_FILEMODE_BLOB_EXECUTABLE ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

bool internal(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (internal_component(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool generated(const fs::path& root, std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".env" || name.starts_with(".env.")) return true;
  if (internal(path)) return true;
  if (path.ends_with(".synctex.gz") || path.ends_with(".run.xml")) return true;
  if (!projects::has_name_extension(name)) return false;
  const std::string_view extension = projects::name_extension(name);
  if (extension == "pdf") {
    // Built from the .tex source beside it, as the isolated snapshot judges.
    const std::string source = std::string(path.substr(0, path.size() - extension.size())) + "tex";
    struct stat st;
    return ::stat((root / source).c_str(), &st) == 0;
  }
  return projects::listed_in(kGeneratedExtensions, extension);
}

bool untracked_output(const Location& location, std::string_view path) {
  if (!generated(location.root, path)) return false;
  auto repo = open_repo(location);
  if (!repo.ok()) return true;
  Tree tree = head_tree(repo->get());
  if (!tree) return true;
  auto rp = repo_path(repo->get(), location.root, path);
  if (!rp.ok()) return true;
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree.get(), rp->c_str()) != 0) return true;
  git_tree_entry_free(raw);
  return false;
}

DiskModes::DiskModes(git_repository* repo, const fs::path& root) {
  git_config* raw = nullptr;
  int value = 1;
  if (git_repository_config_snapshot(&raw, repo) == 0) {
    Config config(raw);
    if (git_config_get_bool(&value, config.get(), "core.filemode") != 0) value = 1;
  }
  git_error_clear();
  if (value == 0) {
    honoured_ = false;
    return;
  }
  if (auto project = open_project(root); project.ok()) root_fd_ = std::move(*project);
}

std::optional<git_filemode_t> DiskModes::mode(std::string_view path) const {
  if (!root_fd_) return std::nullopt;
  const auto [folder, name] = projects::split_parent(path);
  projects::Opened dir = projects::open_folder_beneath(root_fd_.get(), folder, false);
  if (!dir.ok()) return std::nullopt;
  struct stat st;
  if (projects::lstat_at(dir.fd.get(), std::string(name), st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return mode_of(st);
}

std::optional<git_filemode_t> DiskModes::mode_of(const struct stat& st) const {
  if (!honoured_ || !S_ISREG(st.st_mode)) return std::nullopt;
  return (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

Tree head_tree(git_repository* repo) {
  Commit commit = head(repo);
  if (!commit) return nullptr;
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit.get()) != 0) return nullptr;
  return Tree(raw);
}

Result<TrackedEntries> tracked_entries(git_repository* repo, std::string_view document, const git_tree* tree) {
  TrackedEntries out;
  if (!tree) return out;
  Tree subtree;
  const git_tree* start = tree;
  if (!document.empty()) {
    // Only the document's own folder can hold document files.
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree, std::string(document).c_str()) != 0) return out;
    TreeEntry entry(raw);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return out;
    git_tree* found = nullptr;
    if (git_tree_lookup(&found, repo, git_tree_entry_id(entry.get())) != 0) return fail(git_error_text());
    subtree.reset(found);
    start = subtree.get();
  }
  TreeWalk walk{repo, out, {}};
  if (!walk.walk(start, "")) return fail(std::move(walk.error));
  return out;
}

namespace {

// Adds the contents of one tracked file; false with the library's text kept.
bool read_blob(git_repository* repo, const std::string& path, const TrackedEntry& entry, FileMap& out,
               std::string& failure) {
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &entry.id) != 0) {
    failure = git_error_text();
    return false;
  }
  Blob blob(raw);
  out.emplace_hint(out.end(), path,
                   std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  return true;
}

}  // namespace

Result<FileMap> tree_files(git_repository* repo, const fs::path& root, const git_tree* tree) {
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo, root));
  LUMORA_ASSIGN_OR_RETURN(auto entries, tracked_entries(repo, document, tree));
  FileMap out;
  std::string failure;
  for (const auto& [path, entry] : entries) read_blob(repo, path, entry, out, failure);
  if (!failure.empty()) return fail(std::move(failure));
  return out;
}

Result<FileMap> tree_files(git_repository* repo, const TrackedEntries& entries, const Patch& patch) {
  FileMap out;
  std::string failure;
  for (const auto& [path, value] : patch)
    if (auto entry = entries.find(path); entry != entries.end()) read_blob(repo, path, entry->second, out, failure);
  if (!failure.empty()) return fail(std::move(failure));
  return out;
}

namespace {

// Whether capture leaves out a file HEAD does not track: generated, or
// ignored by Git. A rule file Git must not read fails the capture; any other
// failure of the question only drops the file.
Result<bool> dropped_untracked(const Location& location, const std::string& prefix, RuleFiles& rules,
                               const std::string& path) {
  if (generated(location.root, path)) return true;
  auto rp = join_prefix(prefix, path);
  if (rp.ok()) LUMORA_TRY(rules.check(*rp));
  auto ignored = rp.ok() ? rules.ignored(*rp) : Result<bool>(true);
  return !ignored.ok() || *ignored;
}

// Adds the tracked files the walk passes over (hidden folders, by-product
// extensions), read on their own; `known(i)` holds for the i-th entry when it
// is known without reading.
template <typename Known>
Status add_passed_over(const Location& location, const TrackedEntries& entries, FileMap& files, Known known) {
  std::size_t i = 0;
  for (const auto& [path, unused] : entries) {
    if (known(i++) || files.contains(path)) continue;
    LUMORA_ASSIGN_OR_RETURN(auto resolved, projects::resolve(location.root, path));
    LUMORA_ASSIGN_OR_RETURN(auto bytes, read_if_file(resolved));
    if (bytes) files[path] = std::move(*bytes);
  }
  return {};
}

}  // namespace

Result<FileMap> capture(const Location& location) {
  LUMORA_ASSIGN_OR_RETURN(auto head_files, tracked(location));
  LUMORA_ASSIGN_OR_RETURN(auto files, projects::snapshot(location.root));
  LUMORA_TRY(add_passed_over(location, head_files.entries, files, [](std::size_t) { return false; }));

  RuleFiles rules(head_files.repo.get());
  for (auto it = files.begin(); it != files.end();) {
    bool drop = false;
    if (!head_files.entries.contains(it->first)) {
      LUMORA_ASSIGN_OR_RETURN(drop, dropped_untracked(location, head_files.prefix, rules, it->first));
    }
    it = drop ? files.erase(it) : std::next(it);
  }
  return files;
}

namespace {

// What the walk learned of one path HEAD tracks. The walk runs on several
// threads; only the first name met for the path writes here, so the fields
// need no lock, and they are read once the walk is over.
struct Sighting {
  const TrackedEntry* tracked = nullptr;
  const CachedBlob* cached = nullptr;
  std::atomic<int> names{0};          // names the walk met for the path
  std::optional<struct stat> status;  // the first name's
  bool first_unchanged = false;       // the first name's file was left unread

  // Two names for one path (names that are not UTF-8 read lossily): neither
  // status can be trusted, and the path is read as before.
  bool shared() const { return names.load(std::memory_order_relaxed) > 1; }
  bool unchanged() const { return first_unchanged && !shared(); }
  const struct stat* walked_status() const { return status && !shared() ? &*status : nullptr; }
};

// Reads the stat cache on another thread while the caller reads HEAD's tree:
// both pass over every tracked file. Inline when the pool is shutting down.
std::future<StatCache> load_stat_cache_beside(const fs::path& root) {
  try {
    return task_pool().submit([root] { return load_stat_cache(root); });
  } catch (...) {
    std::promise<StatCache> loaded;
    loaded.set_value(load_stat_cache(root));
    return loaded.get_future();
  }
}

}  // namespace

Result<Patch> capture_patch(const Location& location, std::future<void>* cache_saved) {
  std::future<StatCache> loading = load_stat_cache_beside(location.root);
  LUMORA_ASSIGN_OR_RETURN(auto head_files, tracked(location));
  git_repository* repo = head_files.repo.get();
  const TrackedEntries& entries = head_files.entries;
  const DiskModes modes(repo, location.root);
  const StatCache cache = loading.get();
  // Before any status is taken: what is hashed below is at least this new.
  const std::int64_t now = stat_clock_now();

  // One sighting per tracked path, in the order of `entries`, found from the
  // walk by hashing: a search of the sorted maps for each of ten thousand
  // files cost more than the status calls themselves.
  std::vector<Sighting> sightings(entries.size());
  std::unordered_map<std::string_view, std::size_t> tracked_at;
  tracked_at.reserve(entries.size());
  {
    std::size_t i = 0;
    auto cached = cache.begin();
    for (const auto& [path, entry] : entries) {
      sightings[i].tracked = &entry;
      while (cached != cache.end() && cached->first < path) ++cached;
      if (cached != cache.end() && cached->first == path) sightings[i].cached = &cached->second;
      tracked_at.emplace(path, i++);
    }
  }
  // The status of each untracked file the walk met, none for a path two
  // names share (a name that is not UTF-8 read lossily): those are read as
  // before.
  std::unordered_map<std::string, std::optional<struct stat>> untracked_seen;
  // The walk asks from several threads at once.
  std::mutex untracked_lock;
  const projects::SkipRead skip = [&](const std::string& path, const struct stat& st) {
    const auto at = tracked_at.find(path);
    if (at == tracked_at.end()) {
      std::lock_guard hold(untracked_lock);
      const auto [seen, fresh] = untracked_seen.try_emplace(path, st);
      if (!fresh) seen->second.reset();
      return false;
    }
    Sighting& sighting = sightings[at->second];
    if (sighting.names.fetch_add(1, std::memory_order_relaxed) > 0) return false;
    sighting.status = st;
    if (!sighting.cached) return false;
    const TrackedEntry& known = *sighting.tracked;
    const git_oid* id = trusted_id(*sighting.cached, st);
    if (!id || !git_oid_equal(id, &known.id)) return false;
    const auto mode = modes.mode_of(st);
    if (mode && *mode != executable_or_not(known.mode)) return false;
    sighting.first_unchanged = true;
    return true;
  };
  const auto walked_status = [&](const std::string& path) -> const struct stat* {
    if (const auto at = tracked_at.find(path); at != tracked_at.end()) return sightings[at->second].walked_status();
    const auto seen = untracked_seen.find(path);
    return seen != untracked_seen.end() && seen->second ? &*seen->second : nullptr;
  };

  FileMap files;
  bool hashed = false;
  LUMORA_TRY(projects::snapshot_with_policy::walk_parallel(location.root, location.root,
                                                           projects::SnapshotPolicy::default_policy, files, {}, skip));
  LUMORA_TRY(add_passed_over(location, entries, files, [&](std::size_t i) { return sightings[i].unchanged(); }));

  RuleFiles rules(repo);
  Patch patch;
  StatCache next;
  {
    std::size_t i = 0;
    for (const auto& [path, unused] : entries) {
      const Sighting& sighting = sightings[i++];
      if (sighting.unchanged())
        next.emplace_hint(next.end(), path, *sighting.cached);
      else
        patch.emplace_hint(patch.end(), path, std::nullopt);
    }
  }
  for (auto& [path, bytes] : files) {
    const auto known = entries.find(path);
    if (known == entries.end()) {
      LUMORA_ASSIGN_OR_RETURN(const bool dropped, dropped_untracked(location, head_files.prefix, rules, path));
      if (dropped) continue;
    }
    git_oid id;
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return fail(git_error_text());
    const struct stat* status = walked_status(path);
    if (status) {
      next.insert_or_assign(path, CachedBlob{stat_data(*status), id, now});
      hashed = true;
    }
    if (known != entries.end()) {
      // Same bytes with another executable bit is a change, as for git.
      const auto mode = status ? modes.mode_of(*status) : modes.mode(path);
      if (git_oid_equal(&id, &known->second.id) && (!mode || *mode == executable_or_not(known->second.mode))) {
        patch.erase(path);
        continue;
      }
    }
    patch[path] = std::move(bytes);
  }
  // Only a speed-up: a cache that cannot be written is taken again next time.
  if (hashed || next.size() != cache.size()) {
    auto save = [root = location.root, next = std::move(next)] { (void)save_stat_cache(root, next); };
    if (cache_saved) {
      try {
        *cache_saved = task_pool().submit(std::move(save));
        return patch;
      } catch (...) {
        // The pool is shutting down: saved here instead.
      }
    }
    save();
  }
  return patch;
}

Result<Patch> snapshot_patch(const Location& location, FileMap files) {
  LUMORA_ASSIGN_OR_RETURN(auto head_files, tracked(location));
  git_repository* repo = head_files.repo.get();
  const TrackedEntries& entries = head_files.entries;
  RuleFiles rules(repo);
  const DiskModes modes(repo, location.root);

  Patch patch;
  for (const auto& [path, unused] : entries) patch.emplace_hint(patch.end(), path, std::nullopt);
  for (auto& [path, bytes] : files) {
    const auto known = entries.find(path);
    if (known != entries.end()) {
      // Same bytes with another executable bit is a change, as for git.
      const auto mode = modes.mode(path);
      if (same_blob(bytes, known->second.id) && (!mode || *mode == executable_or_not(known->second.mode)))
        patch.erase(path);
      else
        patch[path] = std::move(bytes);
      continue;
    }
    if (generated(location.root, path)) continue;
    LUMORA_ASSIGN_OR_RETURN(auto rp, join_prefix(head_files.prefix, path));
    LUMORA_ASSIGN_OR_RETURN(const bool ignored, rules.ignored(rp));
    if (!ignored) patch[path] = std::move(bytes);
  }
  return patch;
}

}  // namespace lumora::history
