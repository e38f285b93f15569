// The coding-agent bridge: its state (the agent process, its tasks, the
// sessions lock), the shutdown step that stops the agent, and the commands.
#include "core/agent/install.h"

#include "core/agent/executable.h"
#include "core/agent/sessions.h"
#include "core/agent/shutdown.h"
#include "core/agent/state.h"
#include "core/agent/status.h"

namespace lumora::agent {

void install(dispatch::Seam& seam) {
  seam.backend.install_state<AgentState>();
  // Installed after LaTeX, so it runs before the build clean-up: the agent's
  // turns are interrupted and its process group is gone first.
  seam.backend.add_shutdown_step("agent", [](const Backend& backend) { shutdown(backend); });

  // Every agent command is one guarded operation: shutdown waits for it,
  // including the agent requests it makes.
  constexpr dispatch::Policy kGuarded{dispatch::Thread::pool, true, dispatch::Lock::none};
  seam.commands.add("codex_status", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    return [&r] { return dispatch::answer(codex_status(r.backend)); };
  });
  seam.commands.add("codex_set_path", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto path = r.args.text("path");
    return [&r, path] { return dispatch::answer(set_path(r.backend, path)); };
  });
  seam.commands.add("codex_account", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto action = r.args.text("action");
    return [&r, action] { return dispatch::answer(codex_account(r.backend, action)); };
  });
  seam.commands.add("codex_sessions", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    return [&r, project_id] { return dispatch::answer(codex_sessions(r.backend, project_id)); };
  });
  seam.commands.add("codex_thread", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    auto thread_id = r.args.text("threadId");
    auto action = r.args.text("action");
    auto title = r.args.optional_text("title");
    return [&r, project_id, thread_id, action, title] {
      return dispatch::answer(codex_thread(r.backend, project_id, thread_id, action, title));
    };
  });
}

}  // namespace lumora::agent
