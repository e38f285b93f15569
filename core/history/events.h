// The history's event for the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/events/events.h"

namespace lumora::history {

// After every operation that can change a project's history (and after a
// review decision recorded there): {"projectId", "warning"}, the warning the
// operation left or null.
inline constexpr EventKind kProjectHistoryEvent{"project-history", false};
BackendEvent project_history_event(std::string_view project_id, const std::optional<std::string>& warning);

}  // namespace lumora::history
