#include "core/history/install.h"

#include "core/history/operations.h"
#include "core/services/router.h"

namespace lumora::history {

void install(dispatch::Seam& seam) {
  // One at a time across all projects, and against agent turn starts.
  services::operations(seam.backend)
      .add_family("history_",
                  services::OperationPolicy{.lock = dispatch::Lock::service, .project = true, .blocking = true},
                  [](const services::OperationRequest& r) {
                    return service(r.backend, *r.project, r.operation, r.args.object());
                  });
  // Before the first command: a restore a crash cut off is finished.
  resume_restores(seam.backend);
}

}  // namespace lumora::history
