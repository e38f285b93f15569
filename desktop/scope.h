// The page's file scope: which absolute paths the page's own file operations
// (and opening a path with the system) may touch. Every check works on the
// canonical path: symbolic links resolved, "." and ".." folded, and for a
// file that does not exist yet, its nearest existing parent resolved. The
// operation then acts on that canonical path, not on the text it was given.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::desktop {

inline constexpr std::string_view kOutsideScope = "Path is outside the allowed scope: ";
inline constexpr std::string_view kPathNotAbsolute = "Path must be absolute: ";

struct FileScope {
  // Folders allowed with everything below them, canonical. Below a folder,
  // names starting with "." (dot files and dot folders such as ~/.ssh) are not
  // covered: a folder grant means the user's documents, not their secrets.
  std::vector<std::filesystem::path> folders;
  // Single files allowed exactly (a file the user picked in a dialog), canonical.
  std::vector<std::filesystem::path> files;
};

// The canonical form of an absolute path, existing or not. Fails for a
// relative or empty path, or when the existing part cannot be resolved.
Result<std::filesystem::path> canonical_target(const std::filesystem::path& path);

// Whether a canonical path lies inside the scope.
bool scope_contains(const FileScope& scope, const std::filesystem::path& canonical);

// The canonical path when `path` is inside the scope; otherwise
// "Path is outside the allowed scope: <path>" naming the path as given.
Result<std::filesystem::path> scope_check(const FileScope& scope, const std::filesystem::path& path);

// The process-wide scope, shared by every window; it only grows.
class ScopeState {
 public:
  explicit ScopeState(FileScope initial = {});

  void allow_folder(const std::filesystem::path& canonical);
  void allow_file(const std::filesystem::path& canonical);
  Result<std::filesystem::path> check(const std::filesystem::path& path) const;
  FileScope snapshot() const;

 private:
  mutable std::mutex mutex_;
  FileScope scope_;
};

// The scope a fresh process starts with: the home, documents, desktop and
// temporary folders that exist, canonicalised.
FileScope default_scope(const std::filesystem::path& home, const std::vector<std::filesystem::path>& extra_folders);

}  // namespace lumora::desktop
