// The proposals' events for the page.
#pragma once

#include <string_view>

#include "core/base/json.h"
#include "core/events/events.h"

namespace lumora::proposals {

// The agent's messages, as the agent sent them. Declared here, below the
// agent, because a proposal's every saved state travels on it too (method
// "lumora/proposal").
inline constexpr EventKind kCodexEvent{"codex-event", false};
BackendEvent codex_event(OrderedJson message);

// A project's review (its proposals or its legacy review) changed:
// {"projectId"}; the page reads the review again.
inline constexpr EventKind kProjectReviewEvent{"project-review", false};
BackendEvent project_review_event(std::string_view project_id);

}  // namespace lumora::proposals
