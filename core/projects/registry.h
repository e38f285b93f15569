// The project registry: a stable id for each project folder, kept in
// "projects.json" in the data directory, read whole on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kUnknownProject = "Unknown project";
inline constexpr std::string_view kProjectMustBeDirectory = "Project must be a directory";
inline constexpr std::string_view kDirectoryAlreadyRegistered = "Directory already registered";
inline constexpr std::string_view kInvalidDirectoryName = "Invalid directory name";
inline constexpr std::string_view kCannotRenameRoot = "Cannot rename filesystem root";
inline constexpr std::string_view kDestinationExists = "Destination exists";
inline constexpr std::string_view kRootCannotBeProject = "The file system root cannot be a project";
inline constexpr std::string_view kHomeCannotBeProject =
    "Your home folder cannot be a project. Choose or create a folder inside it for your project.";
inline constexpr std::string_view kBlankDirectoryName = "A folder name cannot be blank";
inline constexpr std::string_view kControlInDirectoryName =
    "A folder name cannot contain line breaks or other control characters";

struct Project {
  std::string id;              // random UUID v4, lower-case hyphenated
  std::filesystem::path root;  // canonical absolute folder
  std::string name;            // the folder's name
};

void to_json(OrderedJson& json, const Project& project);

// The data directory, created (with parents) on every call.
Result<std::filesystem::path> data_dir(const Backend& backend);

Result<std::vector<Project>> registry(const Backend& backend);

// The project with this id. Every per-project call looks its project up here,
// so here the root is checked to still be the folder this run first opened
// (see root_identity.h): a root replaced by a link or another folder since
// is refused, never followed.
Result<Project> get(const Backend& backend, std::string_view id);

// Each takes the registry lock (Backend::registry_lock) for its whole work.
// Relocate and rename refuse a locked project (see unlocked.h).
Result<Project> project_register(const Backend& backend, const std::filesystem::path& root);
Result<Project> project_relocate(const Backend& backend, std::string_view id, const std::filesystem::path& root);
Result<Project> project_rename(const Backend& backend, std::string_view id, std::string_view name);

// The same three for a caller that already holds the registry lock: the
// command table takes it by policy before the work starts.
namespace held {
Result<Project> project_register(const Backend& backend, const std::filesystem::path& root);
Result<Project> project_relocate(const Backend& backend, std::string_view id, const std::filesystem::path& root);
Result<Project> project_rename(const Backend& backend, std::string_view id, std::string_view name);
}  // namespace held

// Runs `body` under the registry lock; a poisoned lock is the answer. An
// exception from the body is its error, caught before the lock is let go:
// the lock guards no data of its own, so nothing half-done hides behind it.
template <class F>
auto with_registry_lock(const Backend& backend, F&& body) -> decltype(body()) {
  auto lock = backend.registry_lock().lock();
  if (!lock.ok()) return std::move(lock).take_error();
  return catching(std::forward<F>(body));
}

// Whether a folder name is acceptable for `project_rename`.
bool valid_directory_name(std::string_view name);

// Why `project_rename` refuses a name, or nothing for a good one: the
// Invalid directory name rules, then blank names and names holding line
// breaks or other control characters.
std::optional<std::string_view> directory_name_problem(std::string_view name);

}  // namespace lumora::projects
