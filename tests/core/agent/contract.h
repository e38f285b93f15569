// What our code reads of the agent's answers, as one table of cases run
// against both the fake agent and the real one: the fake must answer what the
// real agent answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {

struct ContractCase {
  std::string name;
  std::function<void(AgentHarness&)> run;
};

// Cases share one harness and run in order: later ones use the thread that
// "thread start" opened.
std::vector<ContractCase> agent_contract(const std::filesystem::path& binary);

}  // namespace lumora::testing
