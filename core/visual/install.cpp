#include "core/visual/install.h"

#include "core/proposals/legacy_review.h"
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
  operations.add("proposal_compile",
                 services::OperationPolicy{.lock = dispatch::Lock::none, .project = false, .blocking = true},
                 [](const services::OperationRequest& r) { return proposal_compile(r.backend, r.project_id, r.args); });
  operations.add_family("visual_",
                        services::OperationPolicy{.lock = dispatch::Lock::none, .project = false, .blocking = true},
                        [](const services::OperationRequest& r) {
                          return service(r.backend, r.project_id, r.operation, r.args);
                        });
  // A legacy review captures, reports and cleans up through this subsystem;
  // the review records the report's outcome itself, so failures here are
  // not the caller's to see.
  seam.backend.add_hook(
      "visual",
      proposals::VisualHooks{
          [](const Backend& backend, std::string_view project_id, std::string_view main,
             const projects::Snapshot& files) { return capture(backend, project_id, main, files); },
          [](const Backend& backend, std::string_view project_id) {
            const Json none = Json::object();
            (void)service(backend, project_id, "visual_report", dispatch::Args(none, "visual_report"));
          },
          [](const Backend& backend, std::string_view project_id) { (void)cleanup(backend, project_id); },
      });
  seam.backend.add_hook("visual builds", proposals::ReleaseStep{&release_proposal_builds});
  sweep_released_proposals(seam.backend);
}

}  // namespace lumora::visual
