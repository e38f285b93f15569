// The fake agent answers the contract that the real agent answers (the same
// table runs against the real one in agent-conformance-tests).
#include <gtest/gtest.h>

#include "tests/core/agent/contract.h"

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

}  // namespace
}  // namespace lumora::testing
