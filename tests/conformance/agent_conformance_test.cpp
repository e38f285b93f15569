// The contract that the fake agent answers, run against the real agent: the
// pinned @openai/codex that the set-up test installed. It needs no network
// and no account; its state goes to a private CODEX_HOME of its own.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/core/agent/contract.h"
#include "tests/core/agent/model_stand_in.h"
#include "tests/core/agent/turn_contract.h"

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

fs::path installed_agent() {
  const std::string recorded(trim(read_file(LUMORA_CODEX_BIN_FILE)));
  EXPECT_FALSE(recorded.empty()) << "the set-up test agent-conformance-install writes " << LUMORA_CODEX_BIN_FILE;
  EXPECT_TRUE(fs::exists(recorded)) << recorded;
  return recorded;
}

// The agent refuses to set up its sandbox helpers when CODEX_HOME lies
// under its temporary folder. A checkout (and even the home) may lie under
// the system's temporary folder, so the agent's home goes to the test cache,
// beside the installed program, and the agent gets a temporary folder of its
// own there that does not hold that home.
struct AgentDirs {
  fs::path home;
  fs::path temp;
  explicit AgentDirs(const std::string& name) {
    const std::string run = std::to_string(::getpid());
    home = test_cache_dir() / (name + "-home-" + run);
    temp = test_cache_dir() / (name + "-temp-" + run);
    for (const fs::path& dir : {home, temp}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
  }
  ~AgentDirs() {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(temp, ec);
  }
  std::vector<std::string> env() const { return {"CODEX_HOME=" + home.native(), "TMPDIR=" + temp.native()}; }
};

TEST(RealAgent, AnswersWhatOurCodeReads) {
  const fs::path binary = installed_agent();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const AgentDirs dirs("agent");
  {
    AgentHarness h;
    h.use_program(binary, dirs.env());
    // The first start unpacks helpers and reads its bundled model list.
    h.set_request_timeout(60s);
    for (const ContractCase& c : agent_contract(binary)) {
      SCOPED_TRACE(c.name);
      c.run(h);
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
}

// Real turns: the agent's model is our stand-in on loopback, answering with
// the scripted steps of each case.
TEST(RealAgent, PlaysRealTurnsAgainstTheModelStandIn) {
  const fs::path binary = installed_agent();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const AgentDirs dirs("agent-turns");
  {
    AgentHarness h;
    const auto cases = turn_contract(h.t.sandbox.make_dir("outside"));
    ModelStandIn model(model_script(cases), h.t.sandbox.path("model"));
    model.configure(dirs.home);
    h.use_program(binary, dirs.env());
    h.set_request_timeout(60s);
    TurnContext context{h, [&model] { return model.requests(); }};
    run_turn_contract(context, cases);
  }
}

}  // namespace
}  // namespace lumora::testing
