// The coding-agent bridge: its state (the agent process, its tasks, the
// sessions lock), the shutdown step that stops the agent, and the commands.
#include "core/agent/install.h"

#include "core/agent/executable.h"
#include "core/agent/sessions.h"
#include "core/agent/shutdown.h"
#include "core/agent/state.h"
#include "core/agent/status.h"
#include "core/agent/turns.h"

namespace lumora::agent {

void install(dispatch::Seam& seam) {
  seam.backend.install_state<AgentState>();
  // Installed after LaTeX, so it runs before the build clean-up: the agent's
  // turns are interrupted and its process group is gone first.
  seam.backend.add_shutdown_step("agent", [](const Backend& backend) { shutdown(backend); });

  // Every agent command is one guarded operation: shutdown waits for it,
  // including the agent requests it makes.
  constexpr dispatch::Policy kGuarded{.thread = dispatch::Thread::pool, .guarded = true, .lock = dispatch::Lock::none};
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
  seam.commands.add("codex_send", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    SendRequest send;
    send.project_id = r.args.text("projectId");
    send.thread_id = r.args.optional_text("threadId");
    send.prompt = r.args.text("prompt");
    send.model = r.args.optional_text("model");
    send.effort = r.args.optional_text("effort");
    send.images = r.args.optional_text_list("images").value_or(std::vector<std::string>{});
    send.main_document = r.args.optional_text("mainDocument");
    send.history_prompt = r.args.optional_text("historyPrompt");
    send.chat_id = r.args.optional_text("chatId");
    // Takes the service lock itself, after the agent runs: a start of the
    // agent process never holds back other turns' starts.
    return [&r, send = std::move(send)] { return dispatch::answer(codex_send_for_chat(r.backend, send)); };
  });
  seam.commands.add("codex_control", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    auto thread_id = r.args.text("threadId");
    auto turn_id = r.args.text("turnId");
    auto prompt = r.args.optional_text("prompt");
    return [&r, project_id, thread_id, turn_id, prompt] {
      return dispatch::answer(codex_control(r.backend, project_id, thread_id, turn_id, prompt));
    };
  });
  seam.commands.add("codex_respond", kGuarded, [](const dispatch::Request& r) -> dispatch::Work {
    OrderedJson id(r.args.value("id"));
    OrderedJson result(r.args.value("result"));
    return [&r, id = std::move(id), result = std::move(result)] {
      return dispatch::answer(codex_respond(r.backend, id, result));
    };
  });
}

}  // namespace lumora::agent
