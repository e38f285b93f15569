// Which folder a registered project is, in this run. The registry holds only
// paths: a project folder replaced by a symbolic link (or by another folder)
// after it was opened would otherwise be followed into the link's target by
// every later call. The first lookup in a run notes the folder's device and
// inode; later lookups refuse a root that is a link or another folder.
// Registering the folder again (the page does so when it opens a project)
// or relocating the project takes the folder as it is now.
#pragma once

#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/projects/registry.h"

namespace lumora::projects {

// "The project folder <root> was replaced since it was opened. Open the project again."
std::string project_folder_replaced(std::string_view root);

// The state that remembers the folders; made by projects::install. Without it
// (a backend built for a unit test without the install) nothing is checked.
void install_root_identities(const Backend& backend);

// Refuses a root that is a link now, or another folder than the one noted for
// this project; notes it when none is. A root that cannot be read is passed
// (the operation then fails with the system's text).
Status check_root(const Backend& backend, const Project& project);

// Notes the root as it is now, replacing what was noted.
void note_root(const Backend& backend, const Project& project);

}  // namespace lumora::projects
