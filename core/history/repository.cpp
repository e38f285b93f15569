/*
 * Finds the Git repository around a project folder, opens it, and translates between
 * project-relative paths and repository paths. A Location goes through ceiling_for and open_repo,
 * and the resulting handle is what prefix, branch, head and commit_signature work on. The path
 * functions build on prefix, which compares canonical folders, while join_prefix and strip_prefix
 * are plain text operations on its result. The one state shared between calls is the lock registry
 * inside mutex.
 */
#include "core/history/repository.h"

#include <map>
#include <mutex>
#include <system_error>

#include "core/base/json.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  // Unlike canonical, this accepts a path whose last parts do not exist yet, which the `.git` key
  // of a folder without a repository needs.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = path.lexically_normal();
  // "a/.git/" and "a/.git" must give one key.
  if (canonical.has_relative_path() && !canonical.has_filename()) canonical = canonical.parent_path();
  return canonical;
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The folder above which discovery must not look, or empty for none.
std::string ceiling_for(const Location& location) {
  if (location.home.empty()) return {};
  const fs::path root = canonical_or_self(location.root);
  const fs::path home = canonical_or_self(location.home);
  if (!within(root, home)) return {};
  // From inside the home folder the search stops below it; a project that
  // is the home folder itself is searched alone.
  if (root == home) return home.has_parent_path() && home.parent_path() != home ? home.parent_path().native() : "";
  return home.native();
}

}  // namespace

// Returns the lock without taking it; the caller locks it. The repository is opened just to derive
// the key, and any failure to open it, not only a missing repository, selects the key below the
// project root.
std::shared_ptr<runtime::PoisonMutex<>> mutex(const Location& location) {
  fs::path key;
  if (auto repo = open_repo(location); repo.ok())
    key = canonical_or_self(common_folder(repo->get()));
  else
    key = canonical_or_self(location.root / ".git");

  static std::mutex registry;
  static std::map<fs::path, std::shared_ptr<runtime::PoisonMutex<>>> locks;
  // Guards the map alone and is released on return. Entries are never erased, so equal keys give
  // the same lock for the life of the process.
  std::lock_guard lock(registry);
  auto& entry = locks[key];
  if (!entry) entry = std::make_shared<runtime::PoisonMutex<>>();
  return entry;
}

Result<Repository> open_repo(const Location& location) {
  library();
  const std::string ceiling = ceiling_for(location);
  git_buf found = GIT_BUF_INIT;
  if (git_repository_discover(&found, location.root.c_str(), 1, ceiling.empty() ? nullptr : ceiling.c_str()) != 0) {
    git_buf_dispose(&found);
    return fail(std::string(kFailedToOpenRepository) + git_error_text());
  }
  git_repository* raw = nullptr;
  const int rc = git_repository_open(&raw, found.ptr);
  // Released only after the open, which reads found.ptr, and before the result is checked, so both
  // outcomes free it.
  git_buf_dispose(&found);
  if (rc != 0) return fail(std::string(kFailedToOpenRepository) + git_error_text());
  return Repository(raw);
}

// Walks both canonical paths together: the work tree must be used up first, and what remains of
// the root is the prefix. Work tree /w/repo with root /w/repo/docs/a gives "docs/a". Both folders
// must exist, or canonical fails.
Result<std::string> prefix(git_repository* repo, const fs::path& root) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(ec.message());
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return fail(std::string(kBareRepository));
  const fs::path canonical_workdir = fs::canonical(workdir, ec);
  if (ec) return fail(ec.message());
  auto r = canonical_root.begin();
  for (auto w = canonical_workdir.begin(); w != canonical_workdir.end(); ++w) {
    if (w->empty()) continue;
    if (r == canonical_root.end() || *r != *w) return fail(std::string(kOutsideRepository));
    ++r;
  }
  std::string out;
  for (; r != canonical_root.end(); ++r) {
    if (r->empty()) continue;
    if (!out.empty()) out += '/';
    out += r->native();
  }
  return out;
}

// Rebuilds the path component by component: "docs" with "a//b/./c" gives "docs/a/b/c". An empty
// relative path gives the prefix itself, and the prefix is not checked.
Result<std::string> join_prefix(std::string_view prefix_text, std::string_view relative) {
  if (relative.starts_with('/')) return fail(std::string(kInvalidDocumentPath));
  std::string out(prefix_text);
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (component == "..") return fail(std::string(kInvalidDocumentPath));
    if (component == ".") {
      // `first` stays true until a real component is added, so "./a" is refused but "a/./b" is
      // accepted.
      if (first) return fail(std::string(kInvalidDocumentPath));
      continue;
    }
    first = false;
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

Result<std::string> repo_path(git_repository* repo, const fs::path& root, std::string_view relative) {
  // The path rule comes first: a bad path is refused whatever the repository.
  if (auto checked = join_prefix("", relative); !checked.ok()) return checked;
  auto document = prefix(repo, root);
  if (!document.ok()) return document;
  return join_prefix(*document, relative);
}

std::optional<std::string> strip_prefix(std::string_view prefix_text, std::string_view repository_path) {
  if (prefix_text.empty()) return std::string(repository_path);
  // The size test comes first because it makes the index below valid. Under "docs", "docs/a"
  // becomes "a", while "docs" itself and "docs2/a" give nothing.
  if (repository_path.size() <= prefix_text.size() || !repository_path.starts_with(prefix_text) ||
      repository_path[prefix_text.size()] != '/')
    return std::nullopt;
  return std::string(repository_path.substr(prefix_text.size() + 1));
}

std::vector<std::string> scope_to(std::string_view document, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    auto inside = strip_prefix(document, path);
    if (!inside) continue;
    // Converted only after the prefix was compared, so the match is made on the raw repository
    // bytes.
    std::string text = utf8_lossy(*inside);
    for (char& c : text)
      if (c == '\\') c = '/';
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::vector<std::string>> scope_paths(git_repository* repo, const fs::path& root,
                                             const std::vector<std::string>& paths) {
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo, root));
  return scope_to(document, paths);
}

Result<Signature> default_signature() {
  library();
  git_signature* raw = nullptr;
  if (git_signature_now(&raw, std::string(kFallbackName).c_str(), std::string(kFallbackEmail).c_str()) != 0)
    return fail(std::string(kSignatureFailed) + git_error_text());
  return Signature(raw);
}

Result<Signature> commit_signature(git_repository* repo) {
  git_signature* raw = nullptr;
  // This fails when either the name or the address is missing, so the code below looks each up
  // separately.
  if (git_signature_default(&raw, repo) == 0) return Signature(raw);
  git_error_clear();
  // A name or an address of the user's own is kept when the other is
  // missing; Lumora's stands in for what is not configured.
  std::string name(kFallbackName);
  std::string email(kFallbackEmail);
  git_config* config_raw = nullptr;
  // Strings read from a snapshot stay valid while it lives, so each is copied into name or email
  // before `config` goes.
  if (git_repository_config_snapshot(&config_raw, repo) == 0) {
    Config config(config_raw);
    for (auto [key, value] : {std::pair{"user.name", &name}, std::pair{"user.email", &email}}) {
      const char* text = nullptr;
      // An empty value counts as missing and leaves the fallback in place.
      if (git_config_get_string(&text, config.get(), key) == 0 && text && *text) *value = text;
    }
  }
  git_error_clear();
  if (git_signature_now(&raw, name.c_str(), email.c_str()) == 0) return Signature(raw);
  // Reached when libgit2 refuses the combined identity; both parts then come from the fallback.
  return default_signature();
}

Result<std::string> branch(git_repository* repo) {
  const int detached = git_repository_head_detached(repo);
  if (detached < 0) return fail(git_error_text());
  if (detached == 1) return fail(std::string(kDetachedHead));
  git_reference* raw = nullptr;
  // Reads HEAD itself without resolving it, so a branch that has no commit yet still yields its
  // name.
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return fail(git_error_text());
  Reference ref(raw);
  const char* name = git_reference_symbolic_target(ref.get());
  if (!name) return fail(std::string(kHeadHasNoBranch));
  return std::string(name);
}

Commit head(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return nullptr;
  Reference ref(raw);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) return nullptr;
  // The cast is valid because the peel asked for a commit; the returned Commit takes over
  // ownership.
  return Commit(reinterpret_cast<git_commit*>(peeled));
}

Result<std::string> target(const Location& location) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  auto name = branch(repo.get());
  if (!name.ok()) return name;
  Commit commit = head(repo.get());
  // For example "refs/heads/main:None" before the first commit; head also returns null when HEAD
  // cannot be read.
  if (!commit) return *name + ":None";
  return *name + ":Some(" + oid_hex(*git_commit_id(commit.get())) + ")";
}

fs::path git_folder(git_repository* repo) { return fs::path(git_repository_path(repo)); }

// In a linked worktree this is the main repository's folder, whereas git_folder is the worktree's
// own; keying the lock on it makes worktrees share one.
fs::path common_folder(git_repository* repo) { return fs::path(git_repository_commondir(repo)); }

}  // namespace lumora::history
