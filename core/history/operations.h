// The history operations of the project service: the front end reaches the
// document history through "history_*" operations of `project_service`.
// Every operation that can change the history stores a failure as the
// history warning and announces its outcome with "project-history".
#pragma once

#include <functional>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"

namespace lumora::history {

inline constexpr std::string_view kUnsupportedHistoryOperation = "Unsupported history operation";
inline constexpr std::string_view kMissingEnabled = "Missing enabled";
inline constexpr std::uint32_t kDefaultListLimit = 50;

// What the agent's side lends these operations: a hook the proposals
// module, above this one, adds from its install. `settle` records an acceptance a turn start left
// before init, retry, restore or snapshot change anything (a failure only
// becomes the warning); `baseline` is the document init sets the history up
// from while a legacy review is pending, its changes taken back out.
struct AgentSteps {
  std::function<Status(const Backend&, std::string_view)> settle;
  std::function<Result<projects::Snapshot>(const Backend&, std::string_view)> baseline;
};

// Finishes the restores a crash cut off in every registered project (see
// `resume_restore`); a failure becomes that project's history warning. Run
// at start-up, before the first command.
void resume_restores(const Backend& backend);

// Blocking. The caller holds the backend's service lock and has looked the
// project up. A restore left by a crash is finished before an operation
// that changes the history.
Result<OrderedJson> service(const Backend& backend, const projects::Project& project, std::string_view operation,
                            const Json& args);

}  // namespace lumora::history
