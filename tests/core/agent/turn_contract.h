// Whole turns through the bridge, as one table of cases: each sends a chat's
// message in a project of its own and checks what the page and the proposal
// see. The real agent plays each case against the model stand-in's steps
// (`model`); the fake agent plays its scripted turn (`fake`): the fake must
// answer what the real agent answers.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {

struct TurnContext {
  AgentHarness& h;
  // What the model received (nothing for the fake agent, which has no model).
  std::function<std::vector<Json>()> model_requests;
};

struct TurnCase {
  std::string name;
  std::string match;  // a text of the prompt that picks the case's script
  Json model;         // the stand-in's steps
  Json fake;          // the fake agent's scripted turn
  std::function<void(TurnContext&, const TurnCase&)> run;
};

// `outside`: a folder outside every workspace and project, the one the cases'
// changes outside aim at.
std::vector<TurnCase> turn_contract(const std::filesystem::path& outside);

// The scripts that play the table: the model stand-in's, the fake agent's.
Json model_script(const std::vector<TurnCase>& cases);
Json fake_script(const std::vector<TurnCase>& cases);

// Runs every case in order on one agent.
void run_turn_contract(TurnContext& context, const std::vector<TurnCase>& cases);

}  // namespace lumora::testing
