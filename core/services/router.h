// The project service router: the per-project operations that have no
// command of their own arrive here by name, with their arguments in one JSON
// value. Thumbnails, proposals, PDF export, visual review and compiling run
// without the backend's service lock; everything else runs under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::services {

inline constexpr std::string_view kUnsupportedProjectService = "Unsupported project service";
inline constexpr std::string_view kProjectServiceTaskFailed = "Project service task failed: ";
inline constexpr std::string_view kMissingPdfData = "Missing PDF data";
inline constexpr std::string_view kInvalidSourceLine = "Invalid source line";
inline constexpr std::string_view kMissingPrefix = "Missing ";

// Blocking: waits for the service lock, the compile and the work it starts.
// Results keep their keys as made: typed records in declared order, values
// assembled field by field in alphabetical order.
Result<OrderedJson> project_service(const Backend& backend, std::string_view project_id, std::string_view operation,
                             const Json& args);

// A PDF or file content as the JSON array of its byte values.
OrderedJson byte_array(std::string_view bytes);

// A built PDF as the page receives it: {"pdfBase64", "revision"}.
OrderedJson pdf_answer(std::string_view bytes);

}  // namespace lumora::services
