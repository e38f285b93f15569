#include "core/visual/install.h"

#include "core/proposals/turns.h"
#include "core/services/router.h"
#include "core/visual/artifacts.h"
#include "core/visual/cleanup.h"
#include "core/visual/proposal_build.h"
#include "core/visual/report.h"

namespace lumora::visual {

void install(dispatch::Seam& seam) {
  seam.backend.install_state<BuildState>();
  services::OperationTable& operations = services::operations(seam.backend);
  // Neither looks the project up: a proposal names its own project, and a
  // review's report answers "unavailable" for a project without one.
  operations.add("proposal_compile", services::OperationPolicy{dispatch::Lock::none, false, true},
                 [](const services::OperationRequest& r) { return proposal_compile(r.backend, r.project_id, r.args); });
  operations.add_family("visual_", services::OperationPolicy{dispatch::Lock::none, false, true},
                        [](const services::OperationRequest& r) {
                          return service(r.backend, r.project_id, r.operation, r.args);
                        });
  proposals::add_release_step(seam.backend, &release_proposal_builds);
  sweep_released_proposals(seam.backend);
}

}  // namespace lumora::visual
