// Where agent work meets the document history. The agent bridge prepares the
// history before a turn (`history_before_turn`) and announces the outcome of
// every history step taken for agent work (`history_result`): a failed step
// never fails the agent's work, it becomes the history's warning. The legacy
// review's accepted changes are recorded as one version whose operation id
// comes from the review and the kept paths (`record_acceptance`), through an
// intent file that survives a crash (`finish_acceptance_intent`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/proposals/review.h"

namespace lumora::proposals {

// Stores a failure as the history warning (when the project is known) and
// always emits "project-history" {projectId, warning}.
void history_result(const Backend& backend, std::string_view project_id, const Status& outcome);

// The document as history should see it while a legacy review is pending:
// the project's files with the review's changes taken back out.
Result<FileMap> history_baseline(const Backend& backend, std::string_view project_id);

// Sets the history up from the project's current files (isolated snapshot).
Status history_before_turn(const Backend& backend, std::string_view project_id);

// Records an implicit acceptance intent left by a turn start; an explicit
// one, or none, is left alone.
Status settle_implicit_history(const Backend& backend, std::string_view project_id);

Status record_acceptance(const Backend& backend, std::string_view project_id, const Review& review,
                         const std::vector<std::string>& paths);

// Whether the project's history has operations queued: an acceptance whose
// recording failed is then safe in the history's state file, and a retry
// will commit it.
bool has_pending(const Backend& backend, std::string_view project_id);

// Records the project's acceptance intent and removes its file once the
// history holds it or has queued it.
Status finish_acceptance_intent(const Backend& backend, std::string_view project_id);

}  // namespace lumora::proposals
