// The check that writes of project files make under the registry lock: a
// project held by an agent turn or a pending review must not change under it.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kProjectLocked = "Project is locked by an agent turn or pending review";

// Fails with kProjectLocked while the project's legacy review file
// ("review-<id>.json" in the data directory) exists. Live proposals lock a
// project too; that part belongs to the proposals module, which this check
// forwards to once it exists.
Status check_unlocked(const Backend& backend, std::string_view project_id);

}  // namespace lumora::projects
