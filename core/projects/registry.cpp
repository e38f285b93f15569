/*
 * Keeps the project list as one JSON array on disk and moves project folders together with their
 * entries. A change reads the whole list, edits its own copy and writes all of it back, so two
 * changes at once could lose one of them. The outer changing functions therefore take the registry
 * lock and hand over to their `held` twins, which take none. A new or changed root has its
 * identity noted only after the save succeeded, so that later lookups through `get` accept the
 * folder.
 */
#include "core/projects/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/projects/root_identity.h"
#include "core/projects/unlocked.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegistryFile = "projects.json";

// All three fields are proved to be strings before any is read. Only the shape is judged: an id of
// any form passes, and extra keys are ignored and so vanish at the next save.
Result<Project> project_from_json(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected a project object");
  Project project;
  for (const char* key : {"id", "root", "name"}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for field `") + key + "`, expected a string");
  }
  project.id = value["id"].get<std::string>();
  project.root = value["root"].get<std::string>();
  project.name = value["name"].get<std::string>();
  return project;
}

// JSON text is UTF-8, so a root with other bytes stops the save before anything is written,
// whichever project the caller was changing.
Status save_registry(const Backend& backend, const std::vector<Project>& projects) {
  auto dir = data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  OrderedJson list = OrderedJson::array();
  for (const Project& project : projects) {
    if (!is_valid_utf8(project.root.native())) return fail(std::string(kPathNotUtf8));
    list.push_back(project);
  }
  return save_json(*dir / kRegistryFile, list);
}

// Resolving links first lets callers find duplicates by comparing paths, and lets a link to "/" be
// refused as "/". A missing folder already fails at that step. Home is compared by the folder it
// refers to, not by its spelling; an empty home turns that test off.
Result<fs::path> canonical_directory(const fs::path& root, const fs::path& home) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(canonical, ec)) return fail(std::string(kProjectMustBeDirectory));
  // Every file of the machine would be a project file, and the build
  // folder would land in "/".
  if (canonical == canonical.root_path()) return fail(std::string(kRootCannotBeProject));
  // Every file of the user's would be, hidden ones and all: the page is never
  // given the whole home folder, so the project could not open anyway.
  if (!home.empty() && fs::equivalent(canonical, home, ec)) return fail(std::string(kHomeCannotBeProject));
  return canonical;
}

std::string folder_name(const fs::path& root) { return path_text_lossy(root.filename()); }

// A rename that never replaces what appeared at the destination after the check.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel tests and renames in one step and answers EEXIST; a plain rename would replace an
  // empty folder at the destination.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace

void to_json(OrderedJson& json, const Project& project) {
  json = OrderedJson::object();
  json["id"] = project.id;
  json["root"] = project.root.native();
  json["name"] = project.name;
}

Result<fs::path> data_dir(const Backend& backend) {
  const fs::path& dir = backend.config().data_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  return dir;
}

Result<std::vector<Project>> registry(const Backend& backend) {
  auto dir = data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  // A pipe or device put in its place must not hang every call, nor a huge
  // file exhaust memory: the state-file reader refuses both.
  LUMORA_ASSIGN_OR_RETURN(auto text, read_state_file(*dir / kRegistryFile));
  // No text gives an empty registry. Text that does not parse, or a single bad entry, fails the
  // whole read instead: passing over it would let the next save write the list back without it.
  if (!text) return std::vector<Project>{};
  auto parsed = parse_json(*text);
  if (!parsed.ok()) return fail(parsed.error());
  if (!parsed->is_array()) return fail("invalid type: expected a list of projects");
  std::vector<Project> projects;
  for (const Json& item : *parsed) {
    auto project = project_from_json(item);
    if (!project.ok()) return fail(project.error());
    projects.push_back(std::move(project).value());
  }
  return projects;
}

Result<Project> get(const Backend& backend, std::string_view id) {
  auto projects = registry(backend);
  if (!projects.ok()) return fail(projects.error());
  for (const Project& project : *projects) {
    if (project.id != id) continue;
    LUMORA_TRY(check_root(backend, project));
    return project;
  }
  return fail(ErrorCode::not_found, std::string(kUnknownProject));
}

Result<Project> project_register(const Backend& backend, const fs::path& root) {
  return with_registry_lock(backend, [&] { return held::project_register(backend, root); });
}

Result<Project> project_relocate(const Backend& backend, std::string_view id, const fs::path& root) {
  return with_registry_lock(backend, [&] { return held::project_relocate(backend, id, root); });
}

Result<Project> project_rename(const Backend& backend, std::string_view id, std::string_view name) {
  return with_registry_lock(backend, [&] { return held::project_rename(backend, id, name); });
}

// The name becomes one component under the folder's parent, so a "/" or ".." would move the
// project elsewhere. "a/b" is refused, "..." passes.
bool valid_directory_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/:\\") == std::string_view::npos;
}

std::optional<std::string_view> directory_name_problem(std::string_view name) {
  if (!valid_directory_name(name)) return kInvalidDirectoryName;
  if (trim(name).empty()) return kBlankDirectoryName;
  // Unsigned, because where char is signed the bytes of non-ASCII letters are negative and would
  // count as control characters: 0xC3 would read as -61, below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return kControlInDirectoryName;
  return std::nullopt;
}

namespace held {

Result<Project> project_register(const Backend& backend, const fs::path& root) {
  auto canonical = canonical_directory(root, backend.config().home_dir);
  if (!canonical.ok()) return fail(canonical.error());
  auto projects = registry(backend);
  if (!projects.ok()) return fail(projects.error());
  for (const Project& project : *projects) {
    // A known folder keeps its id and stored name, and the list is not written.
    if (project.root != *canonical) continue;
    // Opening the folder again takes it as it is now.
    note_root(backend, project);
    return project;
  }

  Project project{new_uuid(), *canonical, folder_name(*canonical)};
  projects->push_back(project);
  LUMORA_TRY(save_registry(backend, *projects));
  note_root(backend, project);
  return project;
}

// The old root is not examined, so a project whose folder is gone or was replaced can still be
// pointed at a new one.
Result<Project> project_relocate(const Backend& backend, std::string_view id, const fs::path& root) {
  LUMORA_TRY(check_unlocked(backend, id));
  auto canonical = canonical_directory(root, backend.config().home_dir);
  if (!canonical.ok()) return fail(canonical.error());
  auto projects = registry(backend);
  if (!projects.ok()) return fail(projects.error());
  // The project itself is left out of the comparison, so relocating it to its present folder
  // succeeds.
  for (const Project& project : *projects)
    if (project.id != id && project.root == *canonical) return fail(std::string(kDirectoryAlreadyRegistered));
  for (Project& project : *projects) {
    if (project.id != id) continue;
    project.root = *canonical;
    project.name = folder_name(*canonical);
    Project changed = project;
    LUMORA_TRY(save_registry(backend, *projects));
    note_root(backend, changed);
    return changed;
  }
  return fail(ErrorCode::not_found, std::string(kUnknownProject));
}

Result<Project> project_rename(const Backend& backend, std::string_view id, std::string_view name) {
  LUMORA_TRY(check_unlocked(backend, id));
  if (auto problem = directory_name_problem(name)) return fail(std::string(*problem));
  auto projects = registry(backend);
  if (!projects.ok()) return fail(projects.error());
  Project* project = nullptr;
  for (Project& candidate : *projects)
    if (candidate.id == id) project = &candidate;
  if (!project) return fail(ErrorCode::not_found, std::string(kUnknownProject));
  LUMORA_TRY(check_root(backend, *project));

  const fs::path old_root = project->root;
  // Roots come back from the file unchecked, so one without a parent, such as "thesis", has to be
  // refused here.
  if (old_root == old_root.root_path() || !old_root.has_parent_path())
    return fail(std::string(kCannotRenameRoot));
  const fs::path destination = old_root.parent_path() / fs::path(std::string(name));
  std::error_code ec;
  // Also answers a rename to the present name. `exists` follows links and misses a dangling one,
  // which the rename below still refuses with EEXIST.
  if (fs::exists(destination, ec)) return fail(std::string(kDestinationExists));
  if (rename_no_replace(old_root, destination) != 0) {
    if (errno == EEXIST) return fail(std::string(kDestinationExists));
    return os_failure(errno);
  }

  project->root = destination;
  project->name = std::string(name);
  Project changed = *project;
  // The noted identity needs no undoing: it is replaced only after the save, and a rename leaves
  // the folder's device and inode as they were.
  if (auto saved = save_registry(backend, *projects); !saved.ok()) {
    // Keep the disk and the registry consistent: the folder goes back.
    (void)rename_no_replace(destination, old_root);
    return fail(saved.error());
  }
  note_root(backend, changed);
  return changed;
}

}  // namespace held

}  // namespace lumora::projects
