// What locks a project against direct changes: a legacy review file
// ("review-<id>.json" in the data directory) or a live proposal. Both holds
// are kept on disk, so they are registered with the project lock
// (projects/unlocked.h) as lease holders; every write, mutation, relocate,
// rename, history restore and snapshot asks them.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::proposals {

inline constexpr std::string_view kLegacyReviewHolder = "legacy review";
inline constexpr std::string_view kProposalsHolder = "proposals";

// The legacy review file and the acceptance intent file of a project; the
// id must be canonical (ids.h).
Result<std::filesystem::path> review_path(const Backend& backend, std::string_view project_id);
Result<std::filesystem::path> intent_path(const Backend& backend, std::string_view project_id);

// "Project is locked by an agent turn or pending review" while a legacy
// review file exists, a proposal of the project is live or a lease on it is
// taken (projects::check_unlocked, after the id check).
Status assert_unlocked(const Backend& backend, std::string_view project_id);

// The two holders, as the project lock asks them. An id that is not
// canonical names no file and holds nothing (the registry never made it).
Result<bool> legacy_review_holds(const Backend& backend, std::string_view project_id);
Result<bool> proposals_hold(const Backend& backend, std::string_view project_id);

}  // namespace lumora::proposals
