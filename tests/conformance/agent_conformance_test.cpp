// The contract that the fake agent answers, run against the real agent: the
// pinned @openai/codex that the set-up test installed. It needs no network
// and no account; its state goes to a private CODEX_HOME outside the system
// temporary folder (where the agent refuses to set up its sandbox helpers).
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/core/agent/contract.h"
#include "tests/core/agent/model_stand_in.h"
#include "tests/core/agent/turn_contract.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path installed_agent() {
  const std::string recorded(trim(read_file(LUMORA_CODEX_BIN_FILE)));
  EXPECT_FALSE(recorded.empty()) << "the set-up test agent-conformance-install writes " << LUMORA_CODEX_BIN_FILE;
  EXPECT_TRUE(fs::exists(recorded)) << recorded;
  return recorded;
}

// A fresh private agent home: never under the system temporary folder.
fs::path agent_home(const std::string& name) {
  const fs::path home = fs::path(LUMORA_BINARY_DIR) / "conformance" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const auto temp = fs::weakly_canonical(fs::temp_directory_path()).native();
  EXPECT_NE(fs::weakly_canonical(home).native().rfind(temp, 0), 0u) << "CODEX_HOME must lie outside " << temp;
  return home;
}

TEST(RealAgent, AnswersWhatOurCodeReads) {
  const fs::path binary = installed_agent();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path home = agent_home("codex-home");
  {
    AgentHarness h;
    h.use_program(binary, {"CODEX_HOME=" + home.native()});
    // The first start unpacks helpers and reads its bundled model list.
    h.set_request_timeout(60s);
    for (const ContractCase& c : agent_contract(binary)) {
      SCOPED_TRACE(c.name);
      c.run(h);
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
  fs::remove_all(home);
}

// Real turns: the agent's model is our stand-in on loopback, answering with
// the scripted steps of each case.
TEST(RealAgent, PlaysRealTurnsAgainstTheModelStandIn) {
  const fs::path binary = installed_agent();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path home = agent_home("codex-home-turns");
  {
    AgentHarness h;
    const auto cases = turn_contract(h.t.sandbox.make_dir("outside"));
    ModelStandIn model(model_script(cases), h.t.sandbox.path("model"));
    model.configure(home);
    h.use_program(binary, {"CODEX_HOME=" + home.native()});
    h.set_request_timeout(60s);
    TurnContext context{h, [&model] { return model.requests(); }};
    run_turn_contract(context, cases);
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace lumora::testing
