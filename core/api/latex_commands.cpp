#include "core/api/latex_commands.h"

#include <exception>

#include "core/latex/tools.h"
#include "core/services/router.h"

namespace lumora::dispatch {

void register_latex_commands(CommandTable& table) {
  table.add("project_service", Mode::async, [](const Request& r) {
    const std::string project_id = r.args.text("projectId");
    const std::string operation = r.args.text("operation");
    const Json args = r.args.value("args");
    auto guard = r.backend.enter();
    if (!guard.ok()) return Answer::failure(guard.error());
    // The guard lives until the router has finished, whatever happens to
    // the page's call meanwhile.
    try {
      return answer(services::project_service(r.backend, project_id, operation, args));
    } catch (const std::exception& e) {
      return Answer::failure(std::string(services::kProjectServiceTaskFailed) + e.what());
    } catch (...) {
      return Answer::failure(std::string(services::kProjectServiceTaskFailed) + "unknown failure");
    }
  });
  // Unguarded: the page may ask while the backend shuts down.
  table.add("detect_texlive", Mode::sync,
            [](const Request&) { return Answer::success(OrderedJson(latex::detect_texlive())); });
}

}  // namespace lumora::dispatch
