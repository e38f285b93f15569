// The install list. A new subsystem adds one line here (and one module line
// in core/CMakeLists.txt); see DEVELOPERS.md.
#include "core/api/install.h"

#include "core/agent/install.h"
#include "core/discovery/install.h"
#include "core/history/install.h"
#include "core/latex/install.h"
#include "core/pdf_export/install.h"
#include "core/project_preview/install.h"
#include "core/projects/install.h"
#include "core/proposals/install.h"
#include "core/services/router.h"
#include "core/skills/install.h"
#include "core/sync/install.h"
#include "core/templates/install.h"
#include "core/uv/install.h"
#include "core/visual/install.h"

namespace lumora {

// The order of these lines also sets the order of teardown: Backend::shutdown runs the installed
// steps last to first, so moving a line moves that subsystem's shutdown step as well.
void install_core(dispatch::Seam& seam) {
  projects::install(seam);
  services::install(seam);
  discovery::install(seam);
  project_preview::install(seam);
  latex::install(seam);
  pdf_export::install(seam);
  history::install(seam);
  proposals::install(seam);
  visual::install(seam);
  agent::install(seam);
  templates::install(seam);
  skills::install(seam);
  uv::install(seam);
  sync::install(seam);
}

dispatch::CommandTable core_commands(const Backend& backend) {
  dispatch::CommandTable commands;
  // The seam ties the two together: the installs write their commands through it into `commands`,
  // so the table is complete only once install_core has returned.
  dispatch::Seam seam{backend, commands};
  install_core(seam);
  return commands;
}

}  // namespace lumora
