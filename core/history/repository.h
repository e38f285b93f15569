// How the history reaches a project's Git repository: the project folder's
// own `.git`, or a repository of the user's that encloses the folder, of
// which only the part below the folder (the document prefix) is the document.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/history/git.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::history {

inline constexpr std::string_view kFailedToOpenRepository = "Failed to open document repository: ";
inline constexpr std::string_view kBareRepository = "Bare repositories cannot hold document files";
inline constexpr std::string_view kOutsideRepository = "Document is outside repository";
inline constexpr std::string_view kInvalidDocumentPath = "Invalid document path";
inline constexpr std::string_view kSignatureFailed = "Failed to create signature: ";
inline constexpr std::string_view kDetachedHead = "History paused: check out a branch before committing";
inline constexpr std::string_view kHeadHasNoBranch = "HEAD has no branch";

// The identity of commits in a repository that has none configured.
inline constexpr std::string_view kFallbackName = "Lumora";
inline constexpr std::string_view kFallbackEmail = "history@lumora.localhost";

// A project folder as the history sees it. `home` bounds repository
// discovery: from a folder inside it the search never reaches the home
// folder itself or anything above, so a dotfiles repository in the home
// folder (or one planted in a shared parent) never swallows a project.
struct Location {
  std::filesystem::path root;
  std::filesystem::path home;
};

// The history lock of the project's repository: one per repository in the
// process, keyed by the canonical common Git folder, and for a folder without
// a repository yet by the `.git` folder that set-up would create there, so
// set-up and a recording that starts meanwhile always share one lock.
std::shared_ptr<runtime::PoisonMutex<>> mutex(const Location& location);

// Finds the repository enclosing the project folder, crossing file-system
// boundaries, and opens it.
Result<Repository> open_repo(const Location& location);

// The project folder relative to the repository's work tree, '/'-separated;
// empty when the folder is the work tree itself.
Result<std::string> prefix(git_repository* repo, const std::filesystem::path& root);

// The repository path of a project-relative path under `prefix`; fails with
// kInvalidDocumentPath for a root, a leading "." or a ".." component.
Result<std::string> join_prefix(std::string_view prefix, std::string_view relative);
Result<std::string> repo_path(git_repository* repo, const std::filesystem::path& root, std::string_view relative);

// The project-relative form of a repository path, or nothing when it lies
// outside the document.
std::optional<std::string> strip_prefix(std::string_view prefix, std::string_view repository_path);

// The paths of `paths` (repository-relative) that lie below `prefix`, as
// project-relative text ('/'-separated, invalid UTF-8 replaced), in order.
std::vector<std::string> scope_to(std::string_view prefix, const std::vector<std::string>& paths);

// The same with the repository's own document prefix.
Result<std::vector<std::string>> scope_paths(git_repository* repo, const std::filesystem::path& root,
                                             const std::vector<std::string>& paths);

Result<Signature> default_signature();
// The configured identity (user.name and user.email, as git reads them),
// else the fallback one for what is missing, at the current time.
Result<Signature> commit_signature(git_repository* repo);

// The full name of the branch HEAD names (refs/heads/...).
Result<std::string> branch(git_repository* repo);

// The commit HEAD points to; null when HEAD is unborn or cannot be read.
Commit head(git_repository* repo);

// Where the history would commit now: "<branch>:Some(<hex>)" or "<branch>:None".
Result<std::string> target(const Location& location);

// The repository's Git folder and common folder as paths.
std::filesystem::path git_folder(git_repository* repo);
std::filesystem::path common_folder(git_repository* repo);

}  // namespace lumora::history
