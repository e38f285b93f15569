// The project picker's preview of a registered project, as a project
// operation.
#include "core/project_preview/install.h"

#include "core/project_preview/preview.h"
#include "core/services/router.h"

namespace lumora::project_preview {

void install(dispatch::Seam& seam) {
  // Looks the project up itself: its error is the answer either way.
  services::operations(seam.backend)
      .add("project_preview",
           services::OperationPolicy{.lock = dispatch::Lock::none, .project = false, .blocking = true},
           [](const services::OperationRequest& r) { return discover(r.backend, r.project_id); });
}

}  // namespace lumora::project_preview
