// The fake agent answers the contract that the real agent answers (the same
// table runs against the real one in agent-conformance-tests).
#include <gtest/gtest.h>

#include "tests/core/agent/contract.h"
#include "tests/core/agent/turn_contract.h"

namespace lumora::testing {
namespace {

TEST(FakeAgent, AnswersTheContract) {
  AgentHarness h;
  h.use_fake();
  for (const ContractCase& c : agent_contract(fake_agent_program())) {
    SCOPED_TRACE(c.name);
    c.run(h);
    if (::testing::Test::HasFatalFailure()) break;
  }
}

TEST(FakeAgent, PlaysTheTurnsTheRealAgentPlays) {
  AgentHarness h;
  const auto cases = turn_contract(h.t.sandbox.make_dir("outside"));
  h.use_fake(fake_script(cases));
  TurnContext context{h, nullptr};
  run_turn_contract(context, cases);
}

}  // namespace
}  // namespace lumora::testing
