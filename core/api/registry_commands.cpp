/*
 * Adds the three registry commands as thin synchronous handlers: the arguments are read first, the
 * registry call runs inside guarded, and answer_record turns its result into the answer.
 */
#include "core/api/commands.h"
#include "core/projects/registry.h"

namespace lumora::dispatch {

void register_registry_commands(CommandTable& table) {
  table.add("project_register", Mode::sync, [](const Request& r) {
    auto root = r.args.text("root");
    return guarded(r.backend, [&] { return answer_record(projects::project_register(r.backend, root)); });
  });
  table.add("project_relocate", Mode::sync, [](const Request& r) {
    // Nothing here checks the two texts; project_relocate receives them as the page sent them.
    auto id = r.args.text("projectId");
    auto root = r.args.text("root");
    return guarded(r.backend, [&] { return answer_record(projects::project_relocate(r.backend, id, root)); });
  });
  table.add("project_rename", Mode::sync, [](const Request& r) {
    auto id = r.args.text("projectId");
    auto name = r.args.text("name");
    return guarded(r.backend, [&] { return answer_record(projects::project_rename(r.backend, id, name)); });
  });
}

}  // namespace lumora::dispatch
