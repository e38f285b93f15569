/*
 * Sets up a backend for agent tests and reads back what passed between the two sides. Settings and
 * the program path go in through the agent's own functions, and the process starts later, when
 * something needs a connection. The fake agent shares two files with the harness: the script it
 * follows and the log from which received() and starts() take their lines. Both are read anew at
 * each call, so tests poll them with eventually().
 */
#include "tests/core/agent/agent_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/agent/executable.h"
#include "core/agent/start.h"
#include "core/base/text.h"
#include "core/projects/atomic.h"
#include "core/proposals/events.h"

namespace lumora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fake_agent_program() { return fs::path(LUMORA_BINARY_DIR) / "bin" / "fake-agent"; }

AgentHarness::AgentHarness() {
  // The folder must exist before use_fake() opens the script in it, since a file stream creates no
  // folders.
  t.sandbox.make_dir("agent");
  agent::configure(t.backend, quiet_settings());
}

agent::AgentSettings AgentHarness::quiet_settings() const {
  agent::AgentSettings settings;
  settings.request_timeout = 5s;
  settings.path_value = "";
  settings.login_shell = "";
  settings.fixed_candidates = std::vector<fs::path>{};
  return settings;
}

void AgentHarness::use_program(const fs::path& program, std::vector<std::string> env) {
  // Begins with the current settings, so an earlier time limit survives; the environment entries
  // are replaced, not added to.
  agent::AgentSettings settings = agent::settings(t.backend);
  settings.extra_env = std::move(env);
  agent::configure(t.backend, settings);
  auto saved = agent::set_path(t.backend, program.native());
  ASSERT_TRUE(saved.ok()) << saved.error();
}

void AgentHarness::use_fake(const Json& script_json) {
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the path of the program that reads it is saved.
  std::ofstream(script, std::ios::trunc) << script_json.dump(2);
  use_program(fake_agent_program(), {"FAKE_AGENT_SCRIPT=" + script.native(), "FAKE_AGENT_LOG=" + log.native()});
}

void AgentHarness::set_request_timeout(std::chrono::milliseconds limit) {
  agent::AgentSettings settings = agent::settings(t.backend);
  settings.request_timeout = limit;
  agent::configure(t.backend, settings);
  // The running connection carries a limit of its own, so changing the settings is not enough.
  if (auto running = agent::current_connection(t.backend)) running->request_timeout = limit;
}

std::vector<std::string> AgentHarness::received() const {
  std::vector<std::string> lines;
  // The text needs a name of its own: the split lines are views into it.
  const std::string text = read_file(log);
  for (std::string_view line : split_lines(text))
    if (line.rfind("#argv", 0) != 0) lines.emplace_back(line);
  return lines;
}

std::vector<Json> AgentHarness::received_messages() const {
  std::vector<Json> messages;
  // A broken line throws here, which the test of concurrent writes relies on.
  for (const std::string& line : received()) messages.push_back(Json::parse(line));
  return messages;
}

int AgentHarness::starts() const {
  int count = 0;
  const std::string text = read_file(log);
  for (std::string_view line : split_lines(text))
    if (line.rfind("#argv", 0) == 0) ++count;
  return count;
}

std::vector<OrderedJson> AgentHarness::agent_events() {
  std::vector<OrderedJson> out;
  for (BackendEvent& event : t.events->named(proposals::kCodexEvent.name)) out.push_back(std::move(event.payload));
  return out;
}

std::vector<std::string> AgentHarness::agent_event_methods() {
  std::vector<std::string> out;
  // A message without a text method gives an empty string instead of being left out, so positions
  // match those of agent_events().
  for (const OrderedJson& message : agent_events())
    out.push_back(message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>()
                                                                                : std::string());
  return out;
}

std::string AgentHarness::register_project(const std::string& name) {
  const fs::path root = t.sandbox.make_dir("projects/" + name);
  auto project = t.ok("project_register", {{"root", root.native()}});
  return project["id"].get<std::string>();
}

void AgentHarness::write_sessions(const Json& list) {
  auto saved = projects::save_json(t.sandbox.path("data/sessions.json"), OrderedJson(list));
  ASSERT_TRUE(saved.ok()) << saved.error();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep. With a limit of zero
  // this is the single check.
  return done();
}

bool process_alive(int pid) {
  // A zombie still answers kill(); only a running process counts.
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  // A process that is gone has no stat file, so the reads fail and it counts as dead.
  if (!(status >> pid_text >> name >> state)) return false;
  return state != "Z";
}

}  // namespace lumora::testing
