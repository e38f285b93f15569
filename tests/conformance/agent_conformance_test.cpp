// The contract that the fake agent answers, run against the real agent: the
// pinned @openai/codex that the set-up test installed. It needs no network
// and no account; its state goes to a private CODEX_HOME of its own.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/core/agent/contract.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where tests/conformance/install-codex.sh keeps the pinned agent.
fs::path test_cache_dir() {
  if (const char* cache = std::getenv("LUMORA_TEST_CACHE"); cache && *cache) return cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "lumora-tests";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache" / "lumora-tests";
}

TEST(RealAgent, AnswersWhatOurCodeReads) {
  const std::string recorded(trim(read_file(LUMORA_CODEX_BIN_FILE)));
  ASSERT_FALSE(recorded.empty()) << "the set-up test agent-conformance-install writes " << LUMORA_CODEX_BIN_FILE;
  const fs::path binary = recorded;
  ASSERT_TRUE(fs::exists(binary)) << binary;

  // The agent refuses to set up its sandbox helpers when CODEX_HOME lies
  // under its temporary folder. A checkout (and even the home) may lie under
  // the system's temporary folder, so the agent's home goes to the test cache,
  // beside the installed program, and the agent gets a temporary folder of its
  // own there that does not hold that home.
  const std::string run = std::to_string(::getpid());
  const fs::path home = test_cache_dir() / ("agent-home-" + run);
  const fs::path temp = test_cache_dir() / ("agent-temp-" + run);
  for (const fs::path& dir : {home, temp}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  {
    AgentHarness h;
    h.use_program(binary, {"CODEX_HOME=" + home.native(), "TMPDIR=" + temp.native()});
    // The first start unpacks helpers and reads its bundled model list.
    h.set_request_timeout(60s);
    for (const ContractCase& c : agent_contract(binary)) {
      SCOPED_TRACE(c.name);
      c.run(h);
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
  fs::remove_all(home);
  fs::remove_all(temp);
}

}  // namespace
}  // namespace lumora::testing
