/*
 * Detects a project folder swapped during a run by comparing device and inode with those
 * remembered under the project's id. The notes live in the backend's memory, guarded by one mutex.
 * `check_root` compares, or notes on first sight; `note_root` overwrites. Both use lstat, so a
 * link is seen as itself.
 */
#include "core/projects/root_identity.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace lumora::projects {
namespace {

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

struct RootIdentities {
  std::mutex mutex;
  std::map<std::string, Identity, std::less<>> by_project;
};

}  // namespace

std::string project_folder_replaced(std::string_view root) {
  return "The project folder " + std::string(root) + " was replaced since it was opened. Open the project again.";
}

void install_root_identities(const Backend& backend) { backend.install_state<RootIdentities>(); }

Status check_root(const Backend& backend, const Project& project) {
  RootIdentities* identities = backend.find_state<RootIdentities>();
  if (!identities) return {};
  struct stat st;
  if (::lstat(project.root.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return fail(ErrorCode::conflict, project_folder_replaced(path_text_lossy(project.root)));
  std::lock_guard lock(identities->mutex);
  // Inserting and comparing share one lock, so of two first lookups one notes and the other
  // compares. A mismatch keeps the old note and goes on failing until `note_root` runs.
  auto [it, added] = identities->by_project.try_emplace(project.id, Identity{st.st_dev, st.st_ino});
  if (!added && (it->second.dev != st.st_dev || it->second.ino != st.st_ino))
    return fail(ErrorCode::conflict, project_folder_replaced(path_text_lossy(project.root)));
  return {};
}

void note_root(const Backend& backend, const Project& project) {
  RootIdentities* identities = backend.find_state<RootIdentities>();
  if (!identities) return;
  struct stat st;
  if (::lstat(project.root.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  std::lock_guard lock(identities->mutex);
  identities->by_project[project.id] = Identity{st.st_dev, st.st_ino};
}

}  // namespace lumora::projects
