// The set-up panel's two commands: status and account actions.
#include "core/agent/status.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/texts.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

TEST(AgentStatus, WithoutAnAgentBothCommandsSayHowToInstall) {
  AgentHarness h;
  // No use_fake() here, so there is no agent program to find.
  EXPECT_EQ(h.t.error("codex_status"), agent::kNotFound);
  EXPECT_EQ(h.t.error("codex_account", {{"action", "logout"}}), agent::kNotFound);
  EXPECT_EQ(h.t.error("codex_account", {{"action", "Bogus"}}), agent::kNotFound)
      << "the connection comes before the action is looked at";
}

TEST(AgentStatus, ReportsTheProgramItsVersionAndWhatTheAgentSays) {
  struct Case {
    const char* name;
    Json script;
    std::string version;
    // Generous for the cases that are not about time; only the hanging one shortens it.
    std::chrono::milliseconds limit = 10s;
  };
  const std::vector<Case> cases = {
      {"trimmed", {{"version", "  codex-cli 1.2.3 \n "}}, "codex-cli 1.2.3"},
      {"nothing printed, failing status", {{"version", ""}, {"versionExit", 1}}, ""},
      {"no answer within the limit", {{"versionSleepMs", 30000}}, "", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case starts a fresh agent, so request ids and received lines count
    // from the beginning every time.
    AgentHarness h;
    h.use_fake(c.script);
    // Changes one field of the current settings and puts the whole back, which keeps the program
    // that use_fake() set. It therefore has to come after use_fake().
    agent::AgentSettings settings = agent::settings(h.t.backend);
    settings.version_timeout = c.limit;
    agent::configure(h.t.backend, settings);
    const auto started = std::chrono::steady_clock::now();
    const OrderedJson status = h.t.ok("codex_status");
    // The hanging script sleeps 30 s, so a status that waited for it would break the 20 s bound;
    // with the 300 ms limit it stays far below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "a hanging version query is cut short";
    // A version query that fails or runs out of time leaves an empty version, and the rest of the
    // status is still reported.
    EXPECT_EQ(status["version"], c.version);
    EXPECT_EQ(status["testedVersion"], agent::kTestedVersion);
    EXPECT_EQ(status["binary"], fake_agent_program().native());
    EXPECT_EQ(status["account"].dump(),
              R"({"account":null,"requiresOpenaiAuth":true,"userId":null,"workspaceRouting":null})");
    EXPECT_EQ(status["models"]["data"][0]["id"], "fake-model");
    const auto lines = h.received();
    // Two lines of handshake, then the two requests of the status. Their ids are 2 and 3, since
    // only one handshake line used up an id.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], R"({"id":2,"method":"account/read","params":{"refreshToken":false}})");
    EXPECT_EQ(lines[3], R"({"id":3,"method":"model/list","params":{}})");
  }
}

TEST(AgentStatus, AnUnansweredAccountReadFailsTheStatus) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({{{"method", "account/read"}, {"actions", Json::array()}}})}});
  // Starts the agent under the normal limit first. With 200 ms already set, a slow handshake could
  // time out and hide what is tested, the unanswered account/read.
  ASSERT_TRUE(agent::connection(h.t.backend).ok());
  h.set_request_timeout(200ms);
  EXPECT_EQ(h.t.error("codex_status"), agent::kTimedOut);
}

TEST(AgentStatus, AccountActionsSendTheirRequestAndReturnTheAgentsAnswer) {
  struct Case {
    const char* action;
    std::string request;  // the line sent, after the handshake
    std::string member;   // a member of the answer the page reads
  };
  const std::vector<Case> cases = {
      {"login", R"({"id":2,"method":"account/login/start","params":{"type":"chatgpt"}})", "authUrl"},
      {"device", R"({"id":2,"method":"account/login/start","params":{"type":"chatgptDeviceCode"}})", "userCode"},
      {"logout", R"({"id":2,"method":"account/logout","params":{}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    AgentHarness h;
    h.use_fake();
    const OrderedJson answer = h.t.ok("codex_account", {{"action", c.action}});
    ASSERT_TRUE(answer.is_object());
    // The logout answer has no member to check; being an object is enough.
    if (!c.member.empty()) {
      EXPECT_TRUE(answer[c.member].is_string()) << answer.dump();
    }
    // Index 2 is the first line after the two of the handshake.
    EXPECT_EQ(h.received().at(2), c.request);
  }
  AgentHarness h;
  h.use_fake();
  // Action names are matched with their case, so "Login" is as unknown as any other word.
  EXPECT_EQ(h.t.error("codex_account", {{"action", "Login"}}), agent::kUnknownAccountAction);
  EXPECT_EQ(h.starts(), 1) << "refused only after the agent was started";
  ASSERT_TRUE(eventually([&] { return h.received().size() >= 2; }));
  // That something is not sent cannot be waited for, so a stray request gets a short while to
  // arrive before the lines are counted again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.received().size(), 2u) << "nothing but the handshake was sent";
}

// The page shows the agent's message; its code goes to the log with the
// request it answered.
TEST(AgentStatus, AnAgentErrorReachesThePageAsItsMessage) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({{{"method", "account/login/start"},
                                   {"actions", Json::array({{{"reply", {{"error", {{"message", "failed to request device code: offline"},
                                                                                    {"code", -32603}}}}}}})}}})}});
  // Starts the agent before the capture begins, so the captured log is about the request and not
  // the start.
  ASSERT_TRUE(agent::connection(h.t.backend).ok());
  ::testing::internal::CaptureStderr();
  const auto answer = h.t.invoke("codex_account", {{"action", "device"}});
  // Ends the capture before any assertion can leave the test, so standard error is restored even
  // on a failure.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer.ok);
  // The exact match also shows that the code -32603 stays out of what the page gets.
  EXPECT_EQ(answer.error, "failed to request device code: offline");
  EXPECT_NE(log.find("account/login/start"), std::string::npos) << log;
  EXPECT_NE(log.find("-32603"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumora::testing
