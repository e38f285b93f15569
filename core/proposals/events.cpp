/*
 * Builds the events by pairing each kind with its payload; nothing is emitted here, so callers
 * must send the result.
 */
#include "core/proposals/events.h"

#include <string>
#include <utility>

namespace lumora::proposals {

BackendEvent codex_event(OrderedJson message) { return kCodexEvent.with(std::move(message)); }

BackendEvent project_review_event(std::string_view project_id) {
  Json payload;
  payload["projectId"] = std::string(project_id);
  return kProjectReviewEvent.with(OrderedJson(payload));
}

}  // namespace lumora::proposals
