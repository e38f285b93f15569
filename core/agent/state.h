// The agent part of the backend state: the one running agent process, the
// lock that keeps starts one at a time, the background tasks of every process
// started, the lock that serialises rewrites of "sessions.json", and the
// settings and links that tests and the proposals subsystem plug in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/poison_mutex.h"

namespace lumora {
class Backend;
}

namespace lumora::agent {

struct Connection;

// What the bridge reads of its surroundings. The defaults are the product's;
// tests shorten the limits and point the lookup at a fake agent.
struct AgentSettings {
  // How long one request waits for the agent's reply, counted from its write.
  std::chrono::milliseconds request_timeout{90'000};
  // The shutdown's bound on writing "turn/interrupt" to each running turn.
  std::chrono::milliseconds interrupt_timeout{2'000};
  // "--version" and the login-shell lookup run under these deadlines, so a
  // wedged program or profile cannot hang the status panel.
  std::chrono::milliseconds version_timeout{10'000};
  std::chrono::milliseconds shell_timeout{5'000};
  // The executable lookup's view of the host: nullopt reads the environment
  // (PATH, $SHELL) and the platform's fixed folders.
  std::optional<std::string> path_value;
  std::optional<std::string> login_shell;  // "" skips the login-shell step
  std::optional<std::vector<std::filesystem::path>> fixed_candidates;
  // "KEY=VALUE" entries added to the host's environment for the agent and its
  // version query (a private CODEX_HOME, a fake agent's script).
  std::vector<std::string> extra_env;
};

// The proposal and review services that agent events settle. The defaults
// are the proposals subsystem's own; tests replace them to watch the calls.
// The legacy review's two steps do nothing until the review service links
// them in. Callers ignore every result but that of `assert_unlocked`.
struct ProposalLinks {
  // "turn/started" of a chat's thread: implicit acceptance of a legacy review.
  std::function<Status(const Backend&, const std::string& project_id)> confirm_review_start;
  // "turn/completed": finishes the thread's proposal as a completed turn.
  std::function<Status(const Backend&, const std::string& project_id, const std::string& thread_id,
                       const std::optional<std::string>& turn_id)>
      finish_turn;
  // End of the agent's output and shutdown: finishes the thread's proposals.
  std::function<Status(const Backend&, const std::string& project_id, const std::string& thread_id,
                       bool interrupted)>
      finish_thread;
  // Closes the project's legacy review after a turn or after the agent stopped.
  std::function<Status(const Backend&, const std::string& project_id)> finish_review;
  // Marks the thread's running proposals as cancel-requested (shutdown, interrupt).
  std::function<Status(const Backend&, const std::string& project_id, const std::string& thread_id)>
      cancel_thread;
  // "Project is locked by an agent turn or pending review" while a live
  // proposal or a legacy review holds the project.
  std::function<Status(const Backend&, const std::string& project_id)> assert_unlocked;
};

ProposalLinks default_links();

struct AgentState {
  // The running agent; empty until a start succeeds (after its handshake).
  // Held only for a moment, never across a start.
  std::mutex connection_mutex;
  std::shared_ptr<Connection> connection;
  // Held for a whole get-or-start, so that one agent process starts at a time.
  runtime::FifoLock start_lock;
  // For every process started: its stream reader, then its error-stream
  // drain. Shutdown awaits them all.
  runtime::PoisonMutex<std::vector<std::future<void>>> tasks;
  // Serialises every read-change-save of "sessions.json"; no agent request is
  // ever made while it is held.
  runtime::PoisonMutex<> sessions_lock;

  std::mutex settings_mutex;
  AgentSettings settings;
  ProposalLinks links = default_links();
};

AgentState& state(const Backend& backend);

// Copies taken under the settings lock: a test may reconfigure between calls.
AgentSettings settings(const Backend& backend);
void configure(const Backend& backend, AgentSettings settings);
ProposalLinks links(const Backend& backend);
void set_links(const Backend& backend, ProposalLinks links);

}  // namespace lumora::agent
