/*
 * Builds the page event that carries a project's id and its warning, written as an explicit null
 * when absent.
 */
#include "core/history/events.h"

namespace lumora::history {

BackendEvent project_history_event(std::string_view project_id, const std::optional<std::string>& warning) {
  Json payload;
  payload["projectId"] = std::string(project_id);
  payload["warning"] = warning ? Json(*warning) : Json(nullptr);
  return kProjectHistoryEvent.with(OrderedJson(payload));
}

}  // namespace lumora::history
