// Deleting builds nothing refers to any more: the artifacts of a project that
// neither its review chain nor "latest.json" names, and the builds of a
// proposal once its workspace is released. Both hold the build lock, so no
// build runs meanwhile, and keep every pinned folder (a build waiting for
// the lock). A link is removed itself, never what it points to.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::visual {

// Blocking: waits for the build lock, then takes the registry lock. Any
// failure before the scan deletes nothing.
Status cleanup(const Backend& backend, std::string_view project_id);

// The proposal's "visual-reviews/<proposalId>" folder, less what is pinned.
// Callable under the registry lock: when a build holds the build lock, the
// deletion waits for it in the background instead.
void release_proposal_builds(const Backend& backend, std::string_view proposal_id);

// At start-up, before any build: the builds of proposals whose workspace was
// released while a deferred deletion could not run (shutdown came first) or
// before this subsystem was installed (the start-up recovery).
void sweep_released_proposals(const Backend& backend);

}  // namespace lumora::visual
