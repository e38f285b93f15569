// The visual operations of a project's pending legacy review: the report's
// state (building the reviewed side when it is missing), the PDF of either
// build and the source boxes of a range of lines.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/args.h"

namespace lumora::visual {

inline constexpr std::string_view kNoLongerPending = "Review is no longer pending";
inline constexpr std::string_view kNoBaseline = "This review has no captured baseline";
inline constexpr std::string_view kStillActive = "Review is still active";
inline constexpr std::string_view kNotThisReview = "Artifact does not belong to this review";
inline constexpr std::string_view kUnknownVisualOperation = "Unknown visual operation";
inline constexpr std::string_view kFilesChanged = "Project files changed outside this review.";

// visual_report, visual_pdf, visual_locations. Blocking (a report may wait
// for its build); takes the registry lock itself, never across the build.
// Argument errors throw dispatch::ArgumentError ("Missing <key>").
Result<OrderedJson> service(const Backend& backend, std::string_view project_id, std::string_view operation,
                            const dispatch::Args& args);

}  // namespace lumora::visual
