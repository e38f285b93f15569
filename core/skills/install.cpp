// The scientific skills: the catalogue, the installer and the management of
// installed skills. Their own locks (core/skills/state.h) order the changes
// to a skills folder; none of them takes a lock of the core.
#include "core/skills/install.h"

#include <optional>
#include <string>
#include <utility>

#include "core/skills/catalogue.h"
#include "core/skills/installer.h"
#include "core/skills/manage.h"
#include "core/skills/state.h"

namespace lumora::skills {
namespace {

using dispatch::Answer;
using dispatch::Lock;
using dispatch::Policy;
using dispatch::Request;
using dispatch::Thread;
using dispatch::Work;

// An operation of the backend on the pool: shutdown refuses it and waits for it.
constexpr Policy kOperation{.thread = Thread::pool, .guarded = true, .lock = Lock::none};

}  // namespace

void install(dispatch::Seam& seam) {
  seam.backend.install_state<SkillsState>();

  // Fixed data answered within the call: also while the backend shuts down.
  seam.commands.add("get_skill_categories", Policy{.thread = Thread::main, .guarded = false, .lock = Lock::none},
                    [](const Request&) -> Work {
    return [] { return Answer::success(OrderedJson(skill_categories())); };
  });

  seam.commands.add("install_scientific_skills_global", kOperation, [](const Request& r) -> Work {
    return [&r] {
      // The log goes through the calling window's sink; the headless harness
      // has none and uses the backend's own.
      EventSink events = r.caller.window_events.emit_fn ? r.caller.window_events : r.backend.events();
      return dispatch::answer_record(install_scientific_skills_global(OperationContext{r.backend, std::move(events)}));
    };
  });

  seam.commands.add("list_installed_skills", kOperation, [](const Request& r) -> Work {
    auto project = r.args.optional_text("projectPath");
    return [&r, project] { return Answer::success(OrderedJson(list_installed_skills(r.backend, project))); };
  });
  seam.commands.add("check_skills_installed", kOperation, [](const Request& r) -> Work {
    auto project = r.args.optional_text("projectPath");
    return [&r, project] { return Answer::success(OrderedJson(check_skills_installed(r.backend, project))); };
  });
  seam.commands.add("get_skill_content", kOperation, [](const Request& r) -> Work {
    auto folder = r.args.text("skillFolder");
    auto project = r.args.optional_text("projectPath");
    return [&r, folder, project] { return dispatch::answer_record(get_skill_content(r.backend, folder, project)); };
  });
  seam.commands.add("import_skill_from_folder", kOperation, [](const Request& r) -> Work {
    auto source = r.args.text("sourcePath");
    return [&r, source] { return dispatch::answer_record(import_skill_from_folder(r.backend, source)); };
  });
  seam.commands.add("delete_installed_skill", kOperation, [](const Request& r) -> Work {
    auto folder = r.args.text("skillFolder");
    return [&r, folder] { return dispatch::answer(delete_installed_skill(r.backend, folder)); };
  });
  seam.commands.add("uninstall_scientific_skills", kOperation, [](const Request& r) -> Work {
    auto project = r.args.optional_text("projectPath");
    return [&r, project] { return dispatch::answer(uninstall_scientific_skills(r.backend, project)); };
  });
}

}  // namespace lumora::skills
