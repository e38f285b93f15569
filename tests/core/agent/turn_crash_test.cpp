// Durability of a turn as data. A backend process (lumora-invoke) sends a
// chat message to the fake agent and dies, by SIGKILL, at each named point
// of the turn start (the creation of the chat's proposal among them), or
// while the started turn runs. The agent must go with it, and a fresh
// backend on the same folders must find the chat's proposal recovered as
// interrupted, or, when it died before the turn began, nothing of it left;
// the session list consistent with how far the start got, the chat free for
// its next message and, once the interrupted proposal is discarded, the
// project unlocked.
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/agent/turns.h"
#include "core/proposals/crash.h"
#include "tests/core/agent/agent_fixture.h"
#include "tests/support/harness.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

struct CrashCase {
  std::string point;  // empty: killed after the start returned, mid-turn
  bool session_recorded;
  bool proposal_left = true;  // false: the turn never began, nothing may stay
};

class TurnCrash : public ::testing::TestWithParam<CrashCase> {
 protected:
  Sandbox sandbox;
  fs::path data = sandbox.make_dir("data");
  fs::path home = sandbox.make_dir("home");
  fs::path temp = sandbox.make_dir("temp");
  fs::path root = sandbox.make_dir("paper");
  fs::path pid_file = sandbox.path("agent.pid");

  void SetUp() override {
    sandbox.write_file("paper/main.tex", "\\documentclass{article}\n");
    std::ofstream(data / "codex-path.txt") << fake_agent_program().native();
    const fs::path script = sandbox.write_file("script.json", Json{{"pidFile", pid_file.native()}, {"scriptedTurn", {{"complete", false}, {"delayMs", 1}}}}.dump());
    ::setenv("FAKE_AGENT_SCRIPT", script.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv(kCrashVariable);
  }
  static Json value(const Json& line) {
    EXPECT_TRUE(line.is_object() && line.value("ok", false)) << line.dump();
    return line.is_object() ? line.value("value", Json()) : Json();
  }
  static constexpr const char* kCrashVariable = "LUMORA_CRASH_AT";
};

TEST_P(TurnCrash, LeavesAnInterruptedProposalAndAConsistentSession) {
  const CrashCase& c = GetParam();
  std::string project;
  int agent_pid = -1;
  {
    // Set before the start: registering the project reaches no point of a turn.
    if (!c.point.empty()) ::setenv(kCrashVariable, c.point.c_str(), 1);
    Harness first(data, home, temp);
    project = value(first.call("project_register", {{"root", root.native()}}))["id"];
    const Json prompt = {{"projectId", project}, {"prompt", "Tighten"}, {"chatId", "chat-1"}};
    if (c.point.empty()) {
      value(first.call("codex_send", prompt));
    } else {
      EXPECT_TRUE(first.call("codex_send", prompt).is_null()) << "the backend died at " << c.point;
    }
    agent_pid = wait_for_pid_file(pid_file);
    first.kill_hard();
    ::unsetenv(kCrashVariable);
  }
  ASSERT_GT(agent_pid, 0);
  EXPECT_TRUE(becomes_gone(agent_pid)) << "the agent ends with the backend that started it";

  Harness after(data, home, temp);
  const Json listed = value(after.call(
      "project_service", {{"projectId", project}, {"operation", "proposal_list"}, {"args", Json::object()}}));
  ASSERT_TRUE(listed.is_array());
  if (!c.proposal_left) {
    // Neither a copy of the project nor a record that would lock it.
    EXPECT_EQ(listed, Json::array());
    EXPECT_TRUE(fs::is_empty(data / "proposals")) << "left in the proposals folder";
    const Json write = {{"projectId", project}, {"path", "notes.tex"}, {"bytesBase64", "XGRvY3VtZW50Y2xhc3N7Ym9va30K"}};
    const Json written = after.call("project_write", write);
    EXPECT_TRUE(written.value("ok", false)) << written.dump();
    value(after.call("codex_send", {{"projectId", project}, {"prompt", "Again"}, {"chatId", "chat-1"}}));
    return;
  }
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json& proposal = listed[0];
  EXPECT_EQ(proposal.value("state", ""), "interrupted") << proposal.dump();

  const Json sessions = value(after.call("codex_sessions", {{"projectId", project}}));
  ASSERT_TRUE(sessions.is_array());
  EXPECT_EQ(sessions.size(), c.session_recorded ? 1u : 0u) << sessions.dump();
  EXPECT_EQ(fs::exists(data / "sessions.json") && !c.session_recorded, false);

  // The chat is not left busy: its next message reuses the proposal.
  const Json again = value(after.call("codex_send", {{"projectId", project}, {"prompt", "Again"}, {"chatId", "chat-1"}}));
  EXPECT_EQ(again.value("proposalId", ""), proposal.value("id", ""));
  value(after.call("codex_control", {{"projectId", project}, {"threadId", again.value("threadId", "")}, {"turnId", "turn-1"}}));

  // Discarded, the proposal no longer holds the project.
  Json settled;
  for (int tries = 0; tries < 200; ++tries) {
    settled = value(after.call(
        "project_service", {{"projectId", project}, {"operation", "proposal_list"}, {"args", Json::object()}}));
    if (settled.is_array() && settled.size() == 1 && settled[0].value("state", "") != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(settled.size(), 1u);
  const Json discard = {{"proposalId", settled[0]["id"]}, {"generation", settled[0]["generation"]}};
  value(after.call("project_service", {{"projectId", project}, {"operation", "proposal_discard"}, {"args", discard}}));
  const Json write = {{"projectId", project}, {"path", "notes.tex"}, {"bytesBase64", "XGRvY3VtZW50Y2xhc3N7Ym9va30K"}};
  const Json written = after.call("project_write", write);
  EXPECT_TRUE(written.value("ok", false)) << written.dump();
}

INSTANTIATE_TEST_SUITE_P(AgentTurns, TurnCrash,
                         ::testing::Values(CrashCase{std::string(proposals::kCreationCrashPoints[0]), false, false},
                                           CrashCase{std::string(proposals::kCreationCrashPoints[1]), false, false},
                                           CrashCase{std::string(proposals::kCreationCrashPoints[2]), false, false},
                                           CrashCase{std::string(proposals::kCreationCrashPoints[3]), false, false},
                                           CrashCase{std::string(agent::kCrashProposalBegun), false},
                                           CrashCase{std::string(agent::kCrashThreadBound), false},
                                           CrashCase{std::string(agent::kCrashSessionRecorded), true},
                                           CrashCase{std::string(agent::kCrashTurnStarted), true},
                                           CrashCase{"", true}),
                         [](const ::testing::TestParamInfo<CrashCase>& tested) {
                           std::string name = tested.param.point.empty() ? "mid_turn" : tested.param.point;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace lumora::testing
