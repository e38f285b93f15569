// The history operations of the project service: the front end reaches the
// document history through "history_*" operations of `project_service`.
// Every operation that can change the history stores a failure as the
// history warning and announces its outcome with "project-history".
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/projects/registry.h"

namespace lumora::history {

inline constexpr std::string_view kUnsupportedHistoryOperation = "Unsupported history operation";
inline constexpr std::string_view kMissingEnabled = "Missing enabled";
inline constexpr std::uint32_t kDefaultListLimit = 50;

// Blocking. The caller holds the backend's service lock and has looked the
// project up.
Result<OrderedJson> service(const Backend& backend, const projects::Project& project, std::string_view operation,
                            const Json& args);

}  // namespace lumora::history
