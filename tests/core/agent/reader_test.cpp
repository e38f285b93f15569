// The stream reader: agent requests kept or refused, turns tracked, the page
// told of everything in order, bad lines skipped, and the end of the agent's
// output settled.
#include "core/agent/reader.h"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

// Each step is a request whose rule sends `messages` (or raw bytes) before
// answering, so when the call returns the reader has handled them all.
Json step(const std::string& method, Json actions) {
  // The reply goes behind the caller's actions because the fake agent plays them in order; placed
  // earlier, it could let the call return before the messages have been read.
  actions.push_back({{"reply", {{"result", Json::object()}}}});
  return {{"method", method}, {"actions", std::move(actions)}};
}

Json send(Json message) { return {{"send", std::move(message)}}; }

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper alone, so the
// calling test still goes on with its next line.
void run_step(agent::Connection& connection, const std::string& method) {
  auto answer = agent::call(connection, method, Json::object());
  ASSERT_TRUE(answer.ok()) << method << ": " << answer.error();
}

// Copies the map while the lock is held, so that a test can look through it without holding up the
// reader. The keys are the request ids as JSON text: the number 7 is under 7, the text q under "q"
// with its quotes.
std::map<std::string, OrderedJson> stored(agent::Connection& connection) {
  return *connection.server_requests.lock_ignoring_poison();
}

// Records every call of the proposal links, with what the page had been told
// by then.
struct LinkLog {
  // The links may be called while the test's own thread takes a snapshot, so adding and copying
  // both go through this mutex.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Hands out a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Replaces four of the default links with recorders that report success; the rest keep their
// default behaviour. The lambdas share ownership of the log, so it stays alive as long as either
// the backend or the test holds it. The harness is captured by reference and must therefore
// outlive the calls.
std::shared_ptr<LinkLog> record_links(AgentHarness& h) {
  auto log = std::make_shared<LinkLog>();
  agent::ProposalLinks links = agent::default_links();
  links.confirm_review_start = [log](const Backend&, const std::string& project) {
    log->add("confirm " + project);
    return Status{};
  };
  // Checks the order from inside the call. If the page were told before the proposal is finished,
  // the pause would give that event time to arrive, and the entry would end in " (late)", which
  // then fails the exact comparison in the test.
  links.finish_turn = [log, &h](const Backend&, const std::string& project, const std::string& thread,
                                const std::optional<std::string>& turn) {
    std::this_thread::sleep_for(100ms);  // the page must still not have heard of the end
    const auto methods = h.agent_event_methods();
    // Looks through all events since the start of the harness. A second completed turn with a
    // session would thus be marked late even in the right order, so a test can use this mark for
    // its first completion alone.
    const bool told = std::find(methods.begin(), methods.end(), "turn/completed") != methods.end();
    log->add("finish_turn " + project + " " + thread + " " + turn.value_or("-") + (told ? " (late)" : ""));
    return Status{};
  };
  links.finish_thread = [log](const Backend&, const std::string& project, const std::string& thread, bool interrupted) {
    log->add("finish_thread " + project + " " + thread + (interrupted ? " interrupted" : ""));
    return Status{};
  };
  links.finish_review = [log](const Backend&, const std::string& project) {
    log->add("finish_review " + project);
    return Status{};
  };
  agent::set_links(h.t.backend, links);
  return log;
}

TEST(AgentReader, KeepsTheFiveAgentRequestsUntilResolvedAndForwardsThem) {
  AgentHarness h;
  // The three requests differ in the kind of id: a number, a text and null. Each has to get a key
  // of its own in the map of open requests.
  const Json approval = {{"id", 7}, {"method", "item/fileChange/requestApproval"}, {"params", {{"threadId", "thr-1"}, {"z", 1}, {"a", 2}}}};
  const Json question = {{"id", "q"}, {"method", "item/tool/requestUserInput"}, {"params", {{"threadId", "thr-1"}}}};
  const Json null_id = {{"id", nullptr}, {"method", "mcpServer/elicitation/request"}, {"params", Json::object()}};
  h.use_fake({{"on", Json::array({
                         step("test/ask", Json::array({send(approval), send(question), send(null_id)})),
                         step("test/resolve", Json::array({send({{"method", "serverRequest/resolved"},
                                                                 {"params", {{"threadId", "thr-1"}, {"requestId", 7}}}})})),
                     })}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  run_step(**connection, "test/ask");
  auto kept = stored(**connection);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.count("7"), 1u);
  EXPECT_EQ(kept.count(R"("q")"), 1u) << "a text id keeps its quotes";
  EXPECT_EQ(kept.count("null"), 1u) << "an id of null still makes a request";
  auto events = h.agent_events();
  ASSERT_GE(events.size(), 3u);
  // Forwarded as received, a file change with what the bridge knows of its
  // files added (here none: its item was never announced).
  OrderedJson described = OrderedJson(approval);
  // The new member is appended at the end of "params". As the dumped texts are compared, its place
  // and the order of the other keys count too.
  described["params"]["lumora"] = OrderedJson::parse(R"({"files":[],"refusal":"unknown"})");
  EXPECT_EQ(events[0].dump(), described.dump());
  EXPECT_EQ(events[1].dump(), OrderedJson(question).dump()) << "forwarded as received";

  // Resolving names request 7, so that one entry goes while "q" and null stay open. The notice
  // itself is also passed on to the page, as its last event.
  run_step(**connection, "test/resolve");
  kept = stored(**connection);
  EXPECT_EQ(kept.count("7"), 0u);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(h.agent_event_methods().back(), "serverRequest/resolved");
}

TEST(AgentReader, RefusesAnyOtherAgentRequestOnceAndTellsThePage) {
  AgentHarness h;
  // The second request has a number for its method and no thread id. It is still answered under
  // its own id 5, and the page's notice then carries an empty method and a null threadId.
  h.use_fake({{"on", Json::array({step("test/ask", Json::array({
                                                       send({{"id", "r1"}, {"method", "foo/bar"}, {"params", {{"threadId", "thr-9"}}}}),
                                                       send({{"id", 5}, {"method", 42}, {"params", Json::object()}}),
                                                   }))})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  run_step(**connection, "test/ask");
  // The step's answer shows that the reader has taken both requests, but the refusals travel the
  // other way and the fake agent may log them later, hence the wait.
  ASSERT_TRUE(eventually([&] {
    int refusals = 0;
    for (const auto& line : h.received()) refusals += line.find("-32601") != std::string::npos;
    return refusals == 2;
  }));
  // Collected again as whole lines once both are there, so that their order and exact text can be
  // compared.
  std::vector<std::string> refusals;
  for (const auto& line : h.received())
    if (line.find("-32601") != std::string::npos) refusals.push_back(line);
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          R"({"error":{"code":-32601,"message":"Interaction not supported by Lumora"},"id":"r1"})",
                          R"({"error":{"code":-32601,"message":"Interaction not supported by Lumora"},"id":5})"}));
  std::vector<std::string> notices;
  for (const auto& event : h.agent_events()) notices.push_back(event.dump());
  EXPECT_EQ(notices, (std::vector<std::string>{
                         R"({"method":"lumora/unsupportedRequest","params":{"method":"foo/bar","threadId":"thr-9"}})",
                         R"({"method":"lumora/unsupportedRequest","params":{"method":"","threadId":null}})"}))
      << "the refused requests themselves never reach the page";
  // A refused request is already answered, so it must not be left among those waiting for the
  // user.
  EXPECT_TRUE(stored(**connection).empty());
}

TEST(AgentReader, TracksTurnsAndFinishesTheProposalBeforeThePageHearsOfTheEnd) {
  AgentHarness h;
  const std::string project = h.register_project();
  // Just thr-1 gets a session. The turn of thr-2 is there to show what happens to a thread that
  // belongs to no known project.
  h.write_sessions(Json::array({{{"projectId", project}, {"id", "thr-1"}, {"title", "One"}}}));
  auto links = record_links(h);
  const Json started = {{"method", "turn/started"}, {"params", {{"threadId", "thr-1"}, {"turn", {{"id", "turn-1"}}}}}};
  const Json other = {{"method", "turn/started"}, {"params", {{"threadId", "thr-2"}, {"turn", {{"id", "turn-2"}}}}}};
  const Json completed = {{"method", "turn/completed"}, {"params", {{"threadId", "thr-1"}, {"turn", {{"id", "turn-1"}}}}}};
  h.use_fake({{"on", Json::array({
                         step("test/start", Json::array({send(started), send(other),
                                                         send({{"id", 1}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "thr-1"}}}}),
                                                         send({{"id", 2}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "thr-2"}}}})})),
                         step("test/complete", Json::array({send(completed)})),
                         step("test/anonymous", Json::array({send({{"method", "turn/completed"}, {"params", {{"turn", {{"id", "x"}}}}}})})),
                     })}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  run_step(**connection, "test/start");
  // Both turns are tracked by thread id, with or without a session; the link calls below are what
  // depends on the session.
  EXPECT_EQ(*(*connection)->active_turns.lock_ignoring_poison(),
            (std::map<std::string, std::string>{{"thr-1", "turn-1"}, {"thr-2", "turn-2"}}));
  EXPECT_EQ(links->snapshot(), std::vector<std::string>{"confirm " + project})
      << "a thread without a session records its turn but calls no review service";

  // Completing thr-1 drops its turn and its open request 1. Request 2 and turn-2 belong to thr-2
  // and have to survive.
  run_step(**connection, "test/complete");
  EXPECT_EQ(*(*connection)->active_turns.lock_ignoring_poison(), (std::map<std::string, std::string>{{"thr-2", "turn-2"}}));
  auto kept = stored(**connection);
  EXPECT_EQ(kept.count("1"), 0u) << "the completed thread's requests go with it";
  EXPECT_EQ(kept.count("2"), 1u);
  // The recorder holds finish_turn for 100 ms and the event comes after it, so the event need not
  // be there yet when the step returns.
  ASSERT_TRUE(eventually([&] {
    const auto methods = h.agent_event_methods();
    return std::find(methods.begin(), methods.end(), "turn/completed") != methods.end();
  }));
  // Read once the page has the event, so this also shows that finish_review, like finish_turn, had
  // been called by then. The unmarked finish_turn entry shows that the page had not been told too
  // early.
  EXPECT_EQ(links->snapshot(), (std::vector<std::string>{"confirm " + project, "finish_turn " + project + " thr-1 turn-1",
                                                         "finish_review " + project}));

  // This completion has a turn id but no thread id, so no session or project can be found for it.
  // Waiting for a count of two keeps the earlier completion from passing for this one.
  run_step(**connection, "test/anonymous");
  ASSERT_TRUE(eventually([&] {
    const auto methods = h.agent_event_methods();
    return std::count(methods.begin(), methods.end(), "turn/completed") == 2;
  }));
  EXPECT_EQ(links->snapshot().size(), 3u) << "a completion without a thread id is forwarded and nothing else";
}

TEST(AgentReader, SkipsBadLinesAndKeepsTheConnection) {
  AgentHarness h;
  // Apart from the invalid byte, the noise holds plain text, an empty line and an array that is
  // cut off. The line ending in a carriage return and newline is good JSON and must get through,
  // so two of the messages reach the page: x/crlf and x/after.
  h.use_fake({{"on", Json::array({step("test/noise", Json::array({
                                                         {{"rawHex", "7b226d6574686f64223a2278ff227d0a"}},  // {"method":"x\xff"}
                                                         {{"raw", "not json at all\n\n[1,2\n"}},
                                                         {{"raw", "{\"method\":\"x/crlf\",\"params\":{}}\r\n"}},
                                                         send({{"method", "x/after"}, {"params", Json::object()}}),
                                                     }))})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  run_step(**connection, "test/noise");
  EXPECT_EQ(h.agent_event_methods(), (std::vector<std::string>{"x/crlf", "x/after"}));
  EXPECT_TRUE(agent::current_connection(h.t.backend)) << "one invalid byte must not end the connection";
  // The same noise goes over the same connection again: it has to carry a full call after the bad
  // lines, not just look open.
  run_step(**connection, "test/noise");
}

TEST(AgentReader, TheEndOfOutputSettlesEverySessionAndAnnouncesTheCloseLast) {
  AgentHarness h;
  const std::string a = h.register_project("a");
  const std::string b = h.register_project("b");
  h.write_sessions(Json::array({{{"projectId", a}, {"id", "thr-1"}, {"title", "One"}},
                                {{"projectId", b}, {"id", "thr-2"}, {"title", "Two"}}}));
  auto links = record_links(h);
  // Written without step(), which would add a reply: the agent must exit while the call is still
  // waiting for its answer.
  h.use_fake({{"on", Json::array({{{"method", "test/exit"}, {"actions", Json::array({{{"exit", 0}}})}}})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  // The waiting call is ended with an error when the output ends, instead of running into its
  // timeout.
  EXPECT_EQ(agent::call(**connection, "test/exit", Json::object()).error(), agent::kProcessExited);
  // The close is the first event of this test, so waiting for any event is enough. The links are
  // read after it, which shows that the sessions were settled before the page heard of the close.
  ASSERT_TRUE(eventually([&] { return !h.agent_event_methods().empty(); }));
  // The sessions are taken in file order, and each thread is ended as interrupted before the
  // review of its project is finished.
  EXPECT_EQ(links->snapshot(), (std::vector<std::string>{"finish_thread " + a + " thr-1 interrupted", "finish_review " + a,
                                                         "finish_thread " + b + " thr-2 interrupted", "finish_review " + b}));
  // Compares the whole list, so a second close event, or anything sent beside it, would fail here.
  EXPECT_EQ(h.agent_event_methods(), std::vector<std::string>{std::string(agent::kConnectionClosedEvent)});
  EXPECT_FALSE(agent::current_connection(h.t.backend));
}

}  // namespace
}  // namespace lumora::testing

namespace lumora::testing {
namespace {

// The fake agent can play a whole turn that waits for the user's answer, as
// the turn tests script it: ask, await the reply, then complete.
TEST(AgentReader, AScriptedTurnWaitsForTheAnswerToItsRequest) {
  AgentHarness h;
  const Json ask = {{"id", 7}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "$threadId"}}}};
  // The default action answers turn/start as the fake normally does, so the call below returns
  // while the script goes on to ask and then stops at awaitReply until an answer with id 7 comes
  // in. The names with a dollar sign are filled in by the fake: $threadId becomes thr-5 here.
  h.use_fake({{"on", Json::array({{{"method", "turn/start"},
                                   {"actions", Json::array({{{"default", true}}, send(ask), {{"awaitReply", 7}},
                                                            send({{"method", "turn/completed"},
                                                                  {"params", {{"threadId", "$threadId"}, {"turn", {{"id", "$turnId"}}}}}})})}}})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  auto turn = agent::call(**connection, "turn/start", {{"threadId", "thr-5"}, {"input", Json::array()}});
  ASSERT_TRUE(turn.ok()) << turn.error();
  // The request is sent after the answer to turn/start, so it may not have been read when that
  // call returns.
  ASSERT_TRUE(eventually([&] { return stored(**connection).count("7") == 1; }));
  EXPECT_EQ(stored(**connection)["7"]["params"]["threadId"], "thr-5");
  // Whatever began the turn stands earlier in the stream than request 7, so with that request
  // stored the turn must be tracked too, under the same id that the answer gave.
  EXPECT_EQ(*(*connection)->active_turns.lock_ignoring_poison(),
            (std::map<std::string, std::string>{{"thr-5", (*turn)["turn"]["id"].get<std::string>()}}));

  // Answers with the id of the agent's request and not as a call of its own. The script goes on to
  // the completion once this has arrived.
  ASSERT_TRUE(agent::write(**connection, {{"id", 7}, {"result", {{"decision", "accept"}}}}).ok());
  ASSERT_TRUE(eventually([&] {
    const auto methods = h.agent_event_methods();
    return !methods.empty() && methods.back() == "turn/completed";
  }));
  EXPECT_TRUE(stored(**connection).empty()) << "the completed turn's requests went with it";
  EXPECT_TRUE((*connection)->active_turns.lock_ignoring_poison()->empty());
  EXPECT_EQ(h.received().back(), R"({"id":7,"result":{"decision":"accept"}})");
}

// A line may be long (a whole file's change) but not endless: at the limit
// it is read as any other; one byte more ends the connection, and the page
// is told why in the chat.
TEST(AgentReader, ALineOverTheLimitEndsTheConnectionWithItsReason) {
  AgentHarness h;
  const auto pid_file = h.t.sandbox.path("agent/pid");
  // The rule at the limit ends in a reply, so its step can return. The rule for one byte more has
  // none: its call can end just by the loss of the connection.
  h.use_fake({{"pidFile", pid_file.native()},
              {"on", Json::array({step("test/at-limit", Json::array({{{"longLine", agent::kMaxAgentLineBytes}},
                                                                     send({{"method", "x/after"}, {"params", Json::object()}})})),
                                  {{"method", "test/over"}, {"actions", Json::array({{{"longLine", agent::kMaxAgentLineBytes + 1}}})}}})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  h.set_request_timeout(60s);  // 64 MB through a pipe, on a loaded machine
  // Not JSON, so skipped; what follows it still arrives.
  run_step(**connection, "test/at-limit");
  EXPECT_EQ(h.agent_event_methods(), std::vector<std::string>{"x/after"});
  // Together with x/after this pins the boundary: a line of exactly kMaxAgentLineBytes is dropped
  // as bad JSON, but costs neither the connection nor the messages behind it.
  EXPECT_TRUE(agent::current_connection(h.t.backend));

  EXPECT_EQ(agent::call(**connection, "test/over", Json::object()).error(), agent::kProcessExited);
  // The two events are x/after from the step before and the close, which makes the close the last
  // one.
  ASSERT_TRUE(eventually([&] { return h.agent_event_methods().size() == 2; }));
  const OrderedJson closed = h.agent_events().back();
  EXPECT_EQ(closed["method"], agent::kConnectionClosedEvent);
  // The call fails with the general kProcessExited, while the close event carries the actual
  // reason. Without it the page could not tell a line that was too long from an agent that ended
  // by itself.
  EXPECT_EQ(closed["params"]["error"], agent::kAgentLineTooLong);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  // The fake did not exit by itself, so the reader has to stop it. That takes a moment after the
  // call has failed, hence the wait.
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << "the agent is stopped";
  EXPECT_FALSE(agent::current_connection(h.t.backend));
}

TEST(AgentReader, OutputClosedByALiveAgentEndsTheConnectionAndStopsIt) {
  AgentHarness h;
  const auto pid_file = h.t.sandbox.path("agent/pid");
  // The action closes the agent's output but does not end its process. The reader must therefore
  // act on the end of the stream and not wait for an exit.
  h.use_fake({{"pidFile", pid_file.native()},
              {"on", Json::array({{{"method", "test/close"}, {"actions", Json::array({{{"closeOutput", true}}})}}})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  // The caller gets the same error as after a real exit, although the process may still be running
  // at this moment.
  EXPECT_EQ(agent::call(**connection, "test/close", Json::object()).error(), agent::kProcessExited);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << "an agent that stopped talking is not left running";
  ASSERT_TRUE(eventually([&] { return !h.agent_event_methods().empty(); }));
  EXPECT_EQ(h.agent_event_methods().back(), agent::kConnectionClosedEvent);
}

}  // namespace
}  // namespace lumora::testing
