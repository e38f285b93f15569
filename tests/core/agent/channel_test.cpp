// The agent process and its request channel: the handshake on the wire,
// numbering and matching, the time limit, and the texts of a lost agent.
#include "core/agent/connection.h"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/backend_inner.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks the backend for its agent connection, which starts the process if none runs. A failure is
// recorded here, and the null result lets the caller stop with ASSERT_TRUE.
std::shared_ptr<agent::Connection> connect(AgentHarness& h) {
  auto connection = agent::connection(h.t.backend);
  EXPECT_TRUE(connection.ok()) << connection.error();
  return connection.ok() ? *connection : nullptr;
}

// One script entry: what the fake does when `method` arrives. An empty list of actions means that
// it reads the request and stays silent.
Json rule(const std::string& method, Json actions) { return {{"method", method}, {"actions", std::move(actions)}}; }

TEST(AgentChannel, HandshakeBytesThenRequestsNumberedFromOne) {
  AgentHarness h;
  h.use_fake();
  // An ordinary command on an idle backend has to start the agent first, so three lines are
  // expected: the initialize request, the initialized notice without an id, and the logout as
  // number 2.
  h.t.ok("codex_account", {{"action", "logout"}});
  ASSERT_TRUE(eventually([&] { return h.received().size() >= 3; }));
  const auto lines = h.received();
  // Compared as text, not as parsed JSON, so that member order and spacing are pinned too.
  EXPECT_EQ(lines[0],
            R"({"id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"lumora","title":"Lumora","version":"0.1.0"}}})");
  EXPECT_EQ(lines[1], R"({"method":"initialized"})");
  EXPECT_EQ(lines[2], R"({"id":2,"method":"account/logout","params":{}})");
  EXPECT_NE(read_file(h.log).find("#argv app-server --listen stdio://\n"), std::string::npos);
  EXPECT_EQ(h.starts(), 1);
}

TEST(AgentChannel, ConcurrentRequestsGetTheirOwnRepliesAndWholeLines) {
  AgentHarness h;
  // The first read answers last, so replies arrive out of order.
  h.use_fake({{"on", Json::array({{{"method", "thread/read"}, {"nth", 1},
                                   {"actions", Json::array({{{"sleepMs", 300}}, {{"default", true}}})}}})}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  constexpr int kCallers = 8;
  std::vector<std::future<Result<OrderedJson>>> calls;
  for (int i = 0; i < kCallers; ++i) {
    // `i` is captured by value because the loop changes it while the calls run. The other captures
    // may be references, since the futures are collected before they go out of scope.
    calls.push_back(std::async(std::launch::async, [&, i] {
      // A long parameter makes interleaved writes visible if they ever happen.
      return agent::call(*connection, "thread/read",
                         {{"threadId", "thr-" + std::to_string(i)}, {"padding", std::string(100'000, 'x')}});
    }));
  }
  for (int i = 0; i < kCallers; ++i) {
    auto reply = calls[i].get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The reply repeats the thread id it was asked for, so a reply handed to the wrong caller
    // shows up as another number.
    EXPECT_EQ((*reply)["thread"]["id"], "thr-" + std::to_string(i));
  }
  // A set drops duplicates, so eight entries mean that eight callers on different threads got
  // eight different numbers.
  std::set<std::uint64_t> ids;
  for (const Json& message : h.received_messages())  // every line parses: none was interleaved
    if (message.value("method", "") == "thread/read") ids.insert(message["id"].get<std::uint64_t>());
  EXPECT_EQ(ids.size(), std::size_t(kCallers));
}

TEST(AgentChannel, RepliesAreReadByTheirMembers) {
  struct Case {
    const char* name;
    Json reply;  // members sent back; "id" given only where the case is about it
    bool ok;
    std::string expected;  // the result's compact JSON, or the error text
  };
  // The last three replies carry an id that must not be matched, so their calls end at the time
  // limit. "$text" and "$fraction" are filled in below, once the request number is known.
  const std::vector<Case> cases = {
      {"result, members as the agent ordered them", {{"raw", R"({"result":{"b":1,"a":[true,null]},"id":$ID})"}}, true,
       R"({"b":1,"a":[true,null]})"},
      {"error object: its message", {{"error", {{"message", "nope"}, {"code", -1}}}}, false, "nope"},
      {"error object without a message: its JSON, members in name order", {{"error", {{"data", 2}, {"code", -1}}}},
       false, R"({"code":-1,"data":2})"},
      {"both members: an error", {{"result", 1}, {"error", "bad"}}, false, R"("bad")"},
      {"error null", {{"error", nullptr}}, false, "null"},
      {"neither member", Json::object(), true, "null"},
      {"id as text is ignored", {{"id", "$text"}, {"result", 1}}, false, std::string(agent::kTimedOut)},
      {"negative id is ignored", {{"id", -1}, {"result", 1}}, false, std::string(agent::kTimedOut)},
      {"fractional id is ignored", {{"id", "$fraction"}, {"result", 1}}, false, std::string(agent::kTimedOut)},
  };
  // Requests go one after the other: the handshake is id 1, case i is id i + 2.
  Json rules = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json reply = cases[i].reply;
    // A missing id reads as null and matches neither mark. The text case has index 6 and sends
    // "8"; the fractional one has index 8 and sends 10.5. Both are near misses of the real number,
    // so a reader that converted or truncated the id would accept them.
    if (reply.value("id", Json()) == "$text") reply["id"] = std::to_string(i + 2);
    if (reply.value("id", Json()) == "$fraction") reply["id"] = double(i + 2) + 0.5;
    Json action = {{"reply", reply}};
    if (reply.contains("raw")) {
      std::string raw = reply["raw"].get<std::string>();
      // Raw text is sent as it stands, which keeps "b" before "a"; a Json value would put the
      // members in name order. Case 0 gets "id":2, and the newline added below ends the message.
      raw.replace(raw.find("$ID"), 3, std::to_string(i + 2));
      action = {{"raw", raw + "\n"}};
    }
    rules.push_back(rule("case/" + std::to_string(i), Json::array({action})));
  }
  AgentHarness h;
  h.use_fake({{"on", rules}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  // Shortened after the handshake, so a slow start cannot fail the test. The three ignored replies
  // cost one such wait each, about 0.9 seconds together.
  h.set_request_timeout(300ms);
  // The calls must run one at a time and in table order, because the ids in the script were worked
  // out from the index.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto reply = agent::call(*connection, "case/" + std::to_string(i), Json::object());
    ASSERT_EQ(reply.ok(), cases[i].ok) << (reply.ok() ? reply->dump() : reply.error());
    EXPECT_EQ(reply.ok() ? reply->dump() : reply.error(), cases[i].expected);
  }
}

TEST(AgentChannel, TimeLimitFailsTheCallAndALateReplyIsDropped) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({rule("slow/answer", Json::array({{{"sleepMs", 600}}, {{"reply", {{"result", 1}}}}})),
                                  rule("never/answer", Json::array())})}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  // Far below the 600 ms of the slow answer, so that call gives up at about 200 ms and its reply
  // comes about 400 ms later.
  h.set_request_timeout(200ms);
  const auto started = std::chrono::steady_clock::now();
  auto never = agent::call(*connection, "never/answer", Json::object());
  EXPECT_EQ(never.error(), agent::kTimedOut);
  // Three seconds lies between the 200 ms set here and the harness's 5-second default, so this
  // shows that the new limit reached the running connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  EXPECT_EQ(agent::call(*connection, "slow/answer", Json::object()).error(), agent::kTimedOut);
  std::this_thread::sleep_for(600ms);  // the late reply arrives now and must change nothing
  // Back to a generous limit, so that the next call tests the matching of replies and not the
  // speed of the machine.
  h.set_request_timeout(5s);
  auto later = agent::call(*connection, "account/logout", Json::object());
  ASSERT_TRUE(later.ok()) << later.error();
  // The late reply carried the number 1, so an object shows that this call got its own answer.
  EXPECT_TRUE(later->is_object());
  // Calls that timed out must have taken their entries out of the pending map; otherwise each
  // would stay there for the life of the connection.
  EXPECT_TRUE(connection->pending.lock_ignoring_poison()->empty());
}

TEST(AgentChannel, ShutdownEndsAWaitingCommandWithItsText) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({rule("account/logout", Json::array())})}});
  // With a minute to wait, the time limit cannot be what ends the command within the 5 seconds
  // checked below.
  h.set_request_timeout(60s);
  auto waiting = std::async(std::launch::async, [&] { return h.t.invoke("codex_account", {{"action", "logout"}}); });
  // The third line is the logout itself. Waiting for it makes sure that the shutdown meets a
  // request already sent, not one still in the handshake.
  ASSERT_TRUE(eventually([&] { return h.received().size() >= 3; }));
  const auto started = std::chrono::steady_clock::now();
  h.t.backend.shutdown();
  auto answer = waiting.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, agent::kShutdownDisconnect);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(AgentChannel, ARequestAfterTheSignalIsWrittenAndFailsAtOnce) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({rule("quiet/request", Json::array())})}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  // Raises the signal alone, without the backend's shutdown(), so the agent process is still there
  // to read the next request.
  backend_inner(h.t.backend).shutdown_signal.raise();
  EXPECT_EQ(agent::call(*connection, "quiet/request", Json::object()).error(), agent::kShutdownDisconnect);
  // The call has already failed by now, while the agent reads at its own pace, so its log is
  // polled. The request is the third line, behind the two of the handshake.
  ASSERT_TRUE(eventually([&] { return h.received().size() >= 3; }));
  EXPECT_EQ(h.received_messages()[2]["method"], "quiet/request");
}

TEST(AgentChannel, AnExitFailsEveryWaitingRequestAndTheNextCommandStartsAFreshProcess) {
  AgentHarness h;
  h.use_fake({{"on", Json::array({rule("wait/here", Json::array()),
                                  rule("die/now", Json::array({{{"sleepMs", 200}}, {{"exit", 3}}}))})}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  auto first = std::async(std::launch::async, [&] { return agent::call(*connection, "wait/here", Json::object()); });
  // The 200 ms before the exit leave time for both requests to be waiting. One exit must then fail
  // the two of them, not just the one that caused it.
  auto second = std::async(std::launch::async, [&] { return agent::call(*connection, "die/now", Json::object()); });
  EXPECT_EQ(first.get().error(), agent::kProcessExited);
  EXPECT_EQ(second.get().error(), agent::kProcessExited);
  // The closing event may come after the callers have been released, so it is waited for before
  // the last event is examined.
  ASSERT_TRUE(eventually([&] { return !h.agent_event_methods().empty(); }));
  EXPECT_EQ(h.agent_event_methods().back(), agent::kConnectionClosedEvent);
  EXPECT_EQ(h.agent_events().back()["params"], OrderedJson::object());
  EXPECT_FALSE(agent::current_connection(h.t.backend));
  // Writing to the dead process fails with the system's text.
  EXPECT_FALSE(agent::call(*connection, "wait/here", Json::object()).ok());

  // The failed connection has been dropped, so this command starts a process. Both processes write
  // to one log, which is why starts() and the count of initialize requests reach 2.
  h.t.ok("codex_account", {{"action", "logout"}});
  EXPECT_EQ(h.starts(), 2);
  int initializes = 0;
  for (const Json& message : h.received_messages()) {
    if (message.value("method", "") != "initialize") continue;
    EXPECT_EQ(message["id"], 1) << "a new process numbers its requests from 1 again";
    ++initializes;
  }
  EXPECT_EQ(initializes, 2);
}

TEST(AgentChannel, ARejectedHandshakeStopsTheProcessAndTheNextCommandStartsAnother) {
  AgentHarness h;
  const fs::path pid_file = h.t.sandbox.path("agent/pid");
  // "processes" gives each start its own script: the first answers initialize with an error, the
  // second behaves normally.
  h.use_fake({{"pidFile", pid_file.native()},
              {"processes",
               Json::array({{{"on", Json::array({rule("initialize", Json::array({{{"reply",
                                                                                  {{"error", {{"code", 1}, {"message", "no"}}}}}}}))})}},
                            Json::object()})}});
  EXPECT_EQ(h.t.error("codex_account", {{"action", "logout"}}), "no");
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  // The number stays 0 if the file could not be read. There is no process 0 under /proc, so
  // without this check the wait below would pass without testing anything.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_FALSE(agent::current_connection(h.t.backend));
  h.t.ok("codex_account", {{"action", "logout"}});
  EXPECT_EQ(h.starts(), 2);
}

TEST(AgentChannel, TwoCommandsOnAnIdleBackendStartOneProcess) {
  AgentHarness h;
  // The slow handshake keeps the first start unfinished while the second command arrives. That
  // command has to wait for the same process rather than start another.
  h.use_fake({{"on", Json::array({rule("initialize", Json::array({{{"sleepMs", 300}}, {{"default", true}}}))})}});
  auto a = std::async(std::launch::async, [&] { return h.t.invoke("codex_account", {{"action", "logout"}}); });
  auto b = std::async(std::launch::async, [&] { return h.t.invoke("codex_account", {{"action", "logout"}}); });
  EXPECT_TRUE(a.get().ok);
  EXPECT_TRUE(b.get().ok);
  EXPECT_EQ(h.starts(), 1);
}

TEST(AgentChannel, StopKillsTheWholeProcessGroupOnce) {
  AgentHarness h;
  const fs::path pid_file = h.t.sandbox.path("agent/pid");
  const fs::path helper_file = h.t.sandbox.path("agent/helper-pid");
  // The agent starts a helper of its own and writes its process id down, so the test can see
  // whether stopping reaches beyond the agent itself.
  h.use_fake({{"pidFile", pid_file.native()}, {"startup", Json::array({{{"spawnGrandchild", helper_file.native()}}})}});
  auto connection = connect(h);
  ASSERT_TRUE(connection);
  int pid = 0, group = 0, helper = 0;
  std::ifstream(pid_file) >> pid >> group;
  std::ifstream(helper_file) >> helper;
  EXPECT_EQ(pid, group) << "the agent leads a process group of its own";
  // The helper must be running beforehand, or its absence after the stop would prove nothing.
  ASSERT_TRUE(process_alive(helper));
  EXPECT_TRUE(agent::stop(*connection).ok());
  // Polled because a killed process does not vanish at once; process_alive() already counts a
  // zombie as gone.
  EXPECT_TRUE(eventually([&] { return !process_alive(pid) && !process_alive(helper); }));
  EXPECT_FALSE(agent::stop(*connection).ok()) << "a reaped child is reported, never signalled again";
}

TEST(AgentChannel, AMissingSavedPathFailsWithoutFallingBack) {
  AgentHarness h;
  // A `codex` in PATH would be found by the automatic lookup; it is not tried.
  const fs::path bin = h.t.sandbox.make_dir("bin");
  fs::create_symlink(fake_agent_program(), bin / "codex");
  agent::AgentSettings settings = h.quiet_settings();
  // The settings now offer a program that would work, so the failure below can come only from the
  // saved path being taken at its word.
  settings.path_value = bin.native();
  agent::configure(h.t.backend, settings);
  // Written straight to the file that holds the saved path, without going through agent::set_path.
  h.t.sandbox.write_file("data/codex-path.txt", h.t.sandbox.path("missing/codex").native());
  // The expected text ends with the system's own words for a missing file, so the cause reaches
  // the user.
  EXPECT_EQ(h.t.error("codex_account", {{"action", "logout"}}),
            std::string(agent::kCannotStart) + std::strerror(ENOENT));
}

}  // namespace
}  // namespace lumora::testing
