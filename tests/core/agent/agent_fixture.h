// A backend whose agent is the fake agent of tests/fakes/agent (or another
// program), with quiet executable lookups and short time limits, plus what
// the tests read back: the lines the agent received and the "codex-event"
// messages the page would receive.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/agent/state.h"
#include "core/base/json.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

std::filesystem::path fake_agent_program();

struct AgentHarness {
  TestBackend t;
  std::filesystem::path script = t.sandbox.path("agent/script.json");
  std::filesystem::path log = t.sandbox.path("agent/received.log");

  AgentHarness();

  // Lookups that find nothing on this machine, and a 5-second request limit.
  agent::AgentSettings quiet_settings() const;
  // Saves `program` as the agent's path; the environment entries reach it.
  void use_program(const std::filesystem::path& program, std::vector<std::string> env = {});
  // The fake agent, running `script` (its log goes to `log`).
  void use_fake(const Json& script_json = Json::object());
  // For later starts and for the running agent, if any. Set it after the
  // agent started: a loaded machine may need longer for the handshake.
  void set_request_timeout(std::chrono::milliseconds limit);

  // Lines the agent read, in order, without the fake's "#argv" lines.
  std::vector<std::string> received() const;
  std::vector<Json> received_messages() const;
  // How many agent processes the fake saw start.
  int starts() const;
  // Payloads of "codex-event", in order.
  std::vector<OrderedJson> agent_events();
  std::vector<std::string> agent_event_methods();

  std::string register_project(const std::string& name = "paper");
  void write_sessions(const Json& list);
};

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

bool process_alive(int pid);

}  // namespace lumora::testing
