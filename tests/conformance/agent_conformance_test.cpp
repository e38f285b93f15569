// The contract that the fake agent answers, run against the real agent: the
// pinned @openai/codex that the set-up test installed. It needs no network
// and no account; its state goes to a private CODEX_HOME outside the system
// temporary folder (where the agent refuses to set up its sandbox helpers).
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/core/agent/contract.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RealAgent, AnswersWhatOurCodeReads) {
  const std::string recorded(trim(read_file(LUMORA_CODEX_BIN_FILE)));
  ASSERT_FALSE(recorded.empty()) << "the set-up test agent-conformance-install writes " << LUMORA_CODEX_BIN_FILE;
  const fs::path binary = recorded;
  ASSERT_TRUE(fs::exists(binary)) << binary;

  const fs::path home = fs::path(LUMORA_BINARY_DIR) / "conformance" / ("codex-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const auto temp = fs::weakly_canonical(fs::temp_directory_path()).native();
  ASSERT_NE(fs::weakly_canonical(home).native().rfind(temp, 0), 0u) << "CODEX_HOME must lie outside " << temp;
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

}  // namespace
}  // namespace lumora::testing
