/*
 * Connects the page's skill commands to the catalogue, installer and management modules. Apart
 * from the fixed categories, the handlers are asynchronous and run their body through guarded,
 * after reading any arguments they take. Calls that can fail pass their error on in the answer,
 * while the two queries over installed skills wrap the returned value directly as a success.
 */
#include "core/api/skills_commands.h"

#include "core/skills/catalogue.h"
#include "core/skills/installer.h"
#include "core/skills/manage.h"

namespace lumora::dispatch {

void register_skills_commands(CommandTable& table) {
  // Unguarded: fixed data, answered also while the backend shuts down.
  table.add("get_skill_categories", Mode::sync,
            [](const Request&) { return Answer::success(OrderedJson(skills::skill_categories())); });

  table.add("install_scientific_skills_global", Mode::async, [](const Request& r) {
    return guarded(r.backend, [&] {
      // The log goes through the calling window's sink; the headless harness
      // has none and uses the backend's own.
      EventSink events = r.caller.window_events.emit_fn ? r.caller.window_events : r.backend.events();
      // The context holds its own copy of the backend handle and takes over the sink, so the
      // installation reports through objects that do not belong to the request.
      const OperationContext ctx{r.backend, std::move(events)};
      return answer_record(skills::install_scientific_skills_global(ctx));
    });
  });

  table.add("list_installed_skills", Mode::async, [](const Request& r) {
    // An absent projectPath is handed on as absent; this handler puts no default in its place.
    auto project = r.args.optional_text("projectPath");
    return guarded(r.backend, [&] {
      return Answer::success(OrderedJson(skills::list_installed_skills(r.backend, project)));
    });
  });
  table.add("check_skills_installed", Mode::async, [](const Request& r) {
    auto project = r.args.optional_text("projectPath");
    return guarded(r.backend, [&] {
      return Answer::success(OrderedJson(skills::check_skills_installed(r.backend, project)));
    });
  });
  table.add("get_skill_content", Mode::async, [](const Request& r) {
    auto folder = r.args.text("skillFolder");
    auto project = r.args.optional_text("projectPath");
    return guarded(r.backend, [&] {
      auto content = skills::get_skill_content(r.backend, folder, project);
      // The error is tested first because value() may be read only from a successful result; the
      // content can then be given up, since nothing uses it afterwards.
      if (!content.ok()) return Answer::failure(content.error());
      return Answer::success(OrderedJson(std::move(content).value()));
    });
  });
  table.add("import_skill_from_folder", Mode::async, [](const Request& r) {
    auto source = r.args.text("sourcePath");
    return guarded(r.backend, [&] { return answer_record(skills::import_skill_from_folder(r.backend, source)); });
  });
  table.add("delete_installed_skill", Mode::async, [](const Request& r) {
    auto folder = r.args.text("skillFolder");
    return guarded(r.backend, [&] { return answer(skills::delete_installed_skill(r.backend, folder)); });
  });
  table.add("uninstall_scientific_skills", Mode::async, [](const Request& r) {
    auto project = r.args.optional_text("projectPath");
    return guarded(r.backend, [&] { return answer(skills::uninstall_scientific_skills(r.backend, project)); });
  });
}

}  // namespace lumora::dispatch
