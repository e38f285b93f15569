/*
 * Binds the agent command names to functions in lumora::agent. Each handler reads its arguments
 * from the request, then calls the agent function inside guarded and passes the result through
 * answer.
 */
#include "core/api/agent_commands.h"

#include "core/agent/executable.h"
#include "core/agent/sessions.h"
#include "core/agent/status.h"

namespace lumora::dispatch {

// Every agent command is one guarded operation: shutdown waits for it,
// including the agent requests it makes.
void register_agent_commands(CommandTable& table) {
  table.add("codex_status", Mode::async, [](const Request& r) {
    return guarded(r.backend, [&] { return answer(agent::codex_status(r.backend)); });
  });
  // The argument is copied into a local before guarded is entered. The inner lambda captures it by
  // reference, so it must run before the handler returns; the same holds for the handlers below.
  table.add("codex_set_path", Mode::async, [](const Request& r) {
    const std::string path = r.args.text("path");
    return guarded(r.backend, [&] { return answer(agent::set_path(r.backend, path)); });
  });
  table.add("codex_account", Mode::async, [](const Request& r) {
    const std::string action = r.args.text("action");
    return guarded(r.backend, [&] { return answer(agent::codex_account(r.backend, action)); });
  });
  table.add("codex_sessions", Mode::async, [](const Request& r) {
    const std::string project_id = r.args.text("projectId");
    return guarded(r.backend, [&] { return answer(agent::codex_sessions(r.backend, project_id)); });
  });
  table.add("codex_thread", Mode::async, [](const Request& r) {
    const std::string project_id = r.args.text("projectId");
    const std::string thread_id = r.args.text("threadId");
    const std::string action = r.args.text("action");
    // Read as optional, unlike the three arguments above, so codex_thread receives a std::optional
    // and can be called without a title.
    const std::optional<std::string> title = r.args.optional_text("title");
    return guarded(r.backend,
                   [&] { return answer(agent::codex_thread(r.backend, project_id, thread_id, action, title)); });
  });
}

}  // namespace lumora::dispatch
