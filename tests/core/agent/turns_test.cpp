// A chat's turns against the fake agent: sending (a new chat, a resumed
// one, every way a start can fail), steering and interrupting, answering the
// agent's requests (the checks as a table, then whole turns).
#include "core/agent/turns.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/agent/instructions.h"
#include "core/agent/sessions.h"
#include "core/agent/start.h"
#include "core/agent/texts.h"
#include "core/base/text.h"
#include "core/history/events.h"
#include "core/projects/paths.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/proposals/store.h"
#include "core/proposals/turns.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These five texts are spelled out here while other expected errors come from constants of the
// core headers. A change of wording in the backend therefore shows up as a failing comparison, and
// the copy here has to change with it.
constexpr std::string_view kNoRunningProposal = "This request does not belong to a running proposal";
constexpr std::string_view kNotOffered = "This answer is not one the request offers";
constexpr std::string_view kOutside = "Proposal agents cannot write outside their workspace";
constexpr std::string_view kPersistent = "Persistent approval amendments are unavailable in isolated proposals";
constexpr std::string_view kUnknownChange = "The files of this change are not known: it can only be declined";

// One turn that completes as soon as it started.
Json completing_turn() {
  // A script for the fake agent. The default action answers turn/start first, so the turn exists
  // before its completion is sent; the placeholders let the notification name the thread and turn
  // at hand. The completion can arrive after codex_send has returned, so tests that need a ready
  // proposal wait for it.
  return {{"on", Json::array({{{"method", "turn/start"},
                                {"actions", Json::array({{{"default", true}},
                                                         {{"send", {{"method", "turn/completed"},
                                                                    {"params", {{"threadId", "$threadId"},
                                                                                {"turn", {{"id", "$turnId"}, {"status", "completed"}}}}}}}}})}}})}};
}

// Members are initialized in the order they are declared, and each needs the one before it: the
// harness must exist to register the project, and the project's folder must exist before its path
// is resolved. Keep that order when adding members.
struct TurnTest : ::testing::Test {
  AgentHarness h;
  std::string project = h.register_project();
  // canonical() resolves links and throws for a path that does not exist. The tests paste this
  // root into prompts and expect it to be rewritten, so it has to be the resolved path and not the
  // one the sandbox happens to use.
  fs::path root = fs::canonical(h.t.sandbox.path("projects/paper"));

  TurnTest() { h.t.sandbox.write_file("projects/paper/main.tex", "\\documentclass{article}\n"); }

  // Without a threadId this is the message of a new chat; tests that resume one add the id
  // themselves. The chat id is fixed, so two sends from one test concern the same chat and the
  // same proposal.
  Json send_args(std::string prompt = "Tighten the abstract") const {
    return {{"projectId", project}, {"prompt", std::move(prompt)}, {"chatId", "chat-1"}};
  }
  // A failed read is recorded without ending the test, and the empty list that comes back then
  // fails the caller's size check instead of an error being dereferenced.
  std::vector<proposals::Proposal> proposal_list() {
    auto list = proposals::all(h.t.backend, project);
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? *list : std::vector<proposals::Proposal>{};
  }
  // Loads the proposal anew on each call, so it can be polled inside eventually() while the
  // agent's messages change the state. An id that cannot be loaded records a failure and gives a
  // default proposal, whose fields then do not match what the caller expects.
  proposals::Proposal proposal(const std::string& id) {
    auto loaded = proposals::load(h.t.backend, id);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? *loaded : proposals::Proposal{};
  }
  // The id must name a stored proposal: the result of root() is dereferenced without a check.
  fs::path workspace(const std::string& id) { return *proposals::root(h.t.backend, proposal(id)); }
  // The params of the n-th request of `method` the agent received.
  Json request(std::string_view method, std::size_t nth = 0) {
    // Only requests count: notifications carry no id and replies no method, so both are skipped.
    // The copy of nth counts down over the matches: with nth = 1 the first match lowers it to 0
    // and the second is returned. If too few arrived, the test fails and null is returned, which
    // no expected params equal.
    for (const Json& message : h.received_messages()) {
      if (message.value("method", "") != method || !message.contains("id")) continue;
      if (nth-- == 0) return message["params"];
    }
    ADD_FAILURE() << "the agent received no " << method;
    return nullptr;
  }
  // Keeps the order in which the harness lists the events, so back() is the latest one of that
  // method.
  std::vector<OrderedJson> events_of(std::string_view method) {
    std::vector<OrderedJson> out;
    for (const OrderedJson& message : h.agent_events())
      if (message.value("method", "") == method) out.push_back(message);
    return out;
  }
  // Counts the events of this project alone. Tests compare the number before and after a message
  // to see whether its history step was taken, even if the message itself was refused.
  int history_events() {
    int count = 0;
    for (const BackendEvent& event : h.t.events->named(history::kProjectHistoryEvent.name))
      if (event.payload.at("projectId") == project) ++count;
    return count;
  }
};

TEST_F(TurnTest, NewChatOpensAThreadInTheWorkspaceAndStartsTheTurn) {
  h.use_fake();
  // 70 code points are cut from a prompt with four-byte characters in it.
  const std::string tail = "Rewrite " + std::string("\xF0\x9F\x93\x9D") + " all of it, and then some more words to pass seventy";
  // The root appears twice: once as a real path into the project and once as the beginning of
  // another folder's name. With a root of /x/paper, /x/paper/main.tex must become ./main.tex,
  // while /x/paper2/notes.tex must stay as it is, so a plain text replacement of the root would
  // fail here.
  const std::string prompt = "See " + root.native() + "/main.tex, not " + root.native() + "2/notes.tex. " + tail;
  Json args = send_args(prompt);
  args["model"] = "";
  args["effort"] = "high";
  args["images"] = Json::array({"data:image/png;base64,AA==", "data:image/png;base64,AQ=="});
  // A separate text for the history does not change what the agent receives or how the session is
  // titled: both are compared with the full rewritten prompt below.
  args["historyPrompt"] = "Tighten";
  const OrderedJson result = h.t.ok("codex_send", args);

  ASSERT_TRUE(result.is_object());
  // The result is an OrderedJson, which keeps the order of insertion, so this pins the order of
  // the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"proposalId", "threadId", "turn"}));
  EXPECT_EQ(result["threadId"], "thr-1");
  EXPECT_EQ(result["turn"]["id"], "turn-1");
  const std::string id = result["proposalId"];
  const std::string ws = workspace(id).native();
  EXPECT_EQ(read_file(workspace(id) / "main.tex"), "\\documentclass{article}\n") << "the turn works in a copy";
  // Its commands' temporary files go to a scratch folder of the proposal's
  // own, beside the workspace; the system temporary folders stay closed.
  const std::string scratch = (workspace(id).parent_path() / proposals::kScratchFolder).native();
  EXPECT_TRUE(fs::is_directory(scratch));

  const std::string rewritten = "See ./main.tex, not " + root.native() + "2/notes.tex. " + tail;
  // Both system temporary folders are excluded, so TMPDIR has to point to the scratch folder;
  // otherwise commands that create temporary files would be sent to a place where they may not
  // write.
  const Json config = {{"sandbox_workspace_write.exclude_slash_tmp", true},
                       {"sandbox_workspace_write.exclude_tmpdir_env_var", true},
                       {"sandbox_workspace_write.network_access", false},
                       {"sandbox_workspace_write.writable_roots", Json::array()},
                       {"shell_environment_policy.set", {{"TMPDIR", scratch}}}};
  EXPECT_EQ(request("thread/start"), (Json{{"approvalPolicy", "on-request"},
                                           {"approvalsReviewer", "user"},
                                           {"config", config},
                                           {"cwd", ws},
                                           {"developerInstructions", std::string(agent::kWritingInstructions)},
                                           {"sandbox", "workspace-write"}}))
      << "an empty model is left out, and a new chat names no thread";
  // The turn carries its own sandbox policy. Its writable roots are the workspace and the scratch
  // folder, whereas the thread's configuration above leaves its list empty. The text comes first
  // in the input and the images follow in the order they were sent, the rewritten prompt being the
  // only text.
  EXPECT_EQ(request("turn/start"),
            (Json{{"cwd", ws},
                  {"effort", "high"},
                  {"input", Json::array({{{"type", "text"}, {"text", rewritten}},
                                         {{"type", "image"}, {"url", "data:image/png;base64,AA=="}},
                                         {{"type", "image"}, {"url", "data:image/png;base64,AQ=="}}})},
                  {"sandboxPolicy", {{"excludeSlashTmp", true},
                                     {"excludeTmpdirEnvVar", true},
                                     {"networkAccess", false},
                                     {"type", "workspaceWrite"},
                                     {"writableRoots", Json::array({ws, scratch})}}},
                  {"threadId", "thr-1"}}));

  auto list = agent::sessions(h.t.backend);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].project_id, project);
  EXPECT_EQ((*list)[0].id, "thr-1");
  EXPECT_EQ((*list)[0].title, agent::session_title(rewritten));
  // A cut inside a multi-byte character would leave bytes that are not valid UTF-8, and utf8_lossy
  // would replace them. The title is therefore expected to come through at the same length; the
  // next check makes sure that it was shortened at all.
  EXPECT_EQ(utf8_lossy((*list)[0].title).size(), (*list)[0].title.size());
  EXPECT_LT((*list)[0].title.size(), rewritten.size());

  const auto announced = events_of(agent::kSessionMessage);
  ASSERT_EQ(announced.size(), 1u);
  // Compared as text, so the order of the keys counts too: Json sorts them by name, and the
  // conversion to OrderedJson keeps that order.
  EXPECT_EQ(announced[0].dump(), OrderedJson(Json{{"method", "lumora/session"},
                                                  {"params", {{"chatId", "chat-1"},
                                                              {"projectId", project},
                                                              {"proposalId", id},
                                                              {"threadId", "thr-1"}}}})
                                     .dump());
  // What was stored has to agree with what codex_send returned. The fake was given no completion
  // to send, so the turn is still running when it is read back.
  const proposals::Proposal stored = proposal(id);
  EXPECT_EQ(stored.thread_id, "thr-1");
  EXPECT_EQ(stored.turn_id, "turn-1");
  EXPECT_EQ(stored.state, "running");
  EXPECT_EQ(stored.chat_id, "chat-1");
  EXPECT_EQ(history_events(), 1);
}

TEST_F(TurnTest, ResumingAChatKeepsItsSessionAndAnnouncesItAgain) {
  h.use_fake(completing_turn());
  const OrderedJson first = h.t.ok("codex_send", send_args("First prompt"));
  const std::string id = first["proposalId"];
  // A chat with a running turn refuses its next message, so the first turn must have settled into
  // a ready proposal before the second one is sent.
  ASSERT_TRUE(eventually([&] { return proposal(id).state == "ready"; })) << proposal(id).state;

  Json args = send_args("Second prompt");
  args["threadId"] = "thr-1";
  args["model"] = "fake-model";
  const OrderedJson second = h.t.ok("codex_send", args);
  EXPECT_EQ(second["proposalId"], id) << "the chat's proposal is reused";
  EXPECT_EQ(second["threadId"], "thr-1");
  const Json resume = request("thread/resume");
  EXPECT_EQ(resume["threadId"], "thr-1");
  EXPECT_EQ(resume["excludeTurns"], true) << "the conversation is read page by page, not with the resume";
  EXPECT_EQ(resume["model"], "fake-model");
  // The index 1 picks the second turn. No effort was given with either message, so the key must be
  // absent and not sent as empty or null.
  EXPECT_FALSE(request("turn/start", 1).contains("effort"));
  auto list = agent::sessions(h.t.backend);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // The second message neither adds a session nor renames the one there is: the title stays that
  // of the chat's first prompt. The announcement, in contrast, is repeated, one for each of the
  // two sends.
  EXPECT_EQ((*list)[0].title, "First prompt");
  EXPECT_EQ(events_of(agent::kSessionMessage).size(), 2u);
}

// Every way a start can fail, and what it leaves: whether the agent was
// started and still runs, and how the chat's proposal ended.
struct SendFailure {
  // Becomes part of the test's name in the instantiation below, so it must be unique and consist
  // of letters, digits and underscores.
  std::string name;
  // An empty object is not the same as none: it installs a fake that answers in its default way,
  // which suits the cases where the failure lies in the arguments or in the project.
  std::optional<Json> script;  // none: no agent installed
  // Runs after the fake is installed and the arguments are built, but before the send, so it can
  // change either. It receives the fixture because the lambdas are not members of it.
  std::function<void(TurnTest&, Json&)> prepare;
  std::string error;            // "$JSON" for an agent error, as its JSON text
  // How many agent processes were started by the end of the failed send. Zero shows that the
  // refusal came before the agent was needed.
  int starts;
  // None covers both a proposal that was never begun and one that was removed again: the test only
  // sees that the list is empty.
  std::optional<std::string> proposal_state;  // none: no proposal begun
  bool agent_running;
  bool session_recorded;
};

// TurnTest already derives from the test base class, so only the parameter interface is added.
// Deriving from TestWithParam as well would bring in that base a second time.
class SendFailures : public TurnTest, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(SendFailures, LeaveNothingBlocked) {
  const SendFailure& c = GetParam();
  if (c.script) h.use_fake(*c.script);
  Json args = send_args();
  if (c.prepare) c.prepare(*this, args);
  // The expected text is compared in full, so an error reply of the agent must arrive with exactly
  // its own message: the refused turn gives "busy" with nothing around it.
  EXPECT_EQ(h.t.error("codex_send", args), c.error);

  EXPECT_EQ(h.starts(), c.starts);
  const auto list = proposal_list();
  if (c.proposal_state) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, *c.proposal_state);
  } else {
    EXPECT_TRUE(list.empty());
  }
  if (c.agent_running) {
    EXPECT_TRUE(agent::current_connection(h.t.backend));
  } else {
    // The connection may be dropped a little after the error was returned, so its end is waited
    // for. A connection that should survive is checked at once, above.
    EXPECT_TRUE(eventually([&] { return !agent::current_connection(h.t.backend); }));
  }
  auto sessions = agent::sessions(h.t.backend);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(!sessions->empty(), c.session_recorded);
  // A chat the page was told is bound learns that it is not, when its
  // session was not kept.
  const auto announced = events_of(agent::kSessionMessage);
  // With no announcement there is nothing to take back, so the check is skipped. Otherwise the
  // last one decides: an earlier message may name the thread, as long as a later one clears it
  // with null.
  if (!announced.empty() && !c.session_recorded) {
    EXPECT_TRUE(announced.back()["params"]["threadId"].is_null());
  }
  // Leaves out the failures that came before the agent started, where the cause still stands and a
  // retry would fail again. An empty optional compares unequal to the text, so cases without a
  // proposal only enter through the second condition.
  if (c.proposal_state == "interrupted" || (c.starts > 0 && c.agent_running)) {
    // The chat is free again: its next message starts a turn.
    if (!c.agent_running) h.use_fake();
    // Uses fresh arguments, without the changes made by prepare. The failing scripts apply only to
    // the first request of their method ("nth" 1), so on the same agent process this second
    // attempt gets the default answer.
    EXPECT_TRUE(h.t.invoke("codex_send", send_args()).ok);
  }
}

// The reply is well formed and successful, but its thread object has no id. The backend has to
// notice this itself, since the agent reports no error.
const Json kNoThreadId = {{"on", Json::array({{{"method", "thread/start"}, {"nth", 1},
                                               {"actions", Json::array({{{"reply", {{"result", {{"thread", Json::object()}}}}}}})}}})}};
const Json kTurnRefused = {{"on", Json::array({{{"method", "turn/start"}, {"nth", 1},
                                                {"actions", Json::array({{{"reply", {{"error", {{"code", -32600}, {"message", "busy"}}}}}}})}}})}};
// An empty list of actions means the fake stays silent, so the request ends only by its time
// limit. The backend cannot know whether the turn began, which is why this case expects an
// interrupted proposal and a kept session where a refusal leaves neither.
const Json kTurnUnanswered = {{"on", Json::array({{{"method", "turn/start"}, {"nth", 1}, {"actions", Json::array()}}})}};

INSTANTIATE_TEST_SUITE_P(
    AgentTurns, SendFailures,
    ::testing::Values(
        SendFailure{"UnknownProject", Json::object(),
                    [](TurnTest&, Json& args) { args["projectId"] = "00000000-0000-4000-8000-000000000000"; },
                    "Unknown project", 0, std::nullopt, false, false},
        SendFailure{"LegacyReviewPending", Json::object(),
                    [](TurnTest& test, Json&) {
                      // The presence of the project's review file is enough: its content is an
                      // empty object, and the send is refused before any agent is started.
                      test.h.t.sandbox.write_file("data/review-" + test.project + ".json", "{}");
                    },
                    std::string(proposals::kResolveLegacyReview), 0, std::nullopt, false, false},
        SendFailure{"AgentMissing", std::nullopt, nullptr, std::string(agent::kNotFound), 0, std::nullopt, false, false},
        SendFailure{"UnknownThread", Json::object(), [](TurnTest&, Json& args) { args["threadId"] = "thr-9"; },
                    std::string(agent::kUnknownProjectSession), 1, std::nullopt, true, false},
        // Refused before anything ran: no proposal and no session are left.
        SendFailure{"MissingThreadId", kNoThreadId, nullptr, std::string(agent::kMissingThreadId), 1, std::nullopt, true,
                    false},
        SendFailure{"TurnRefused", kTurnRefused, nullptr, "busy", 1, std::nullopt, true, false},
        SendFailure{"TurnTimedOut", kTurnUnanswered,
                    [](TurnTest& test, Json&) {
                      // Starts the agent before the limit is shortened, so its launch does not
                      // have to fit into the two seconds. The send then uses this same connection,
                      // which is why the case still expects a single start.
                      ASSERT_TRUE(agent::connection(test.h.t.backend).ok());
                      // The limit holds for thread/start too, which the fake does
                      // answer: long enough for that on a loaded machine.
                      test.h.set_request_timeout(2s);
                    },
                    std::string(agent::kTimedOut), 1, "interrupted", false, true}),
    [](const ::testing::TestParamInfo<SendFailure>& tested) { return tested.param.name; });

// A chat whose proposal holds the changes of its earlier turn: a turn the
// agent refuses gives that proposal back as it was, changes and all, and
// the chat keeps its session.
TEST_F(TurnTest, ARefusedTurnOfAChatWithChangesGivesItsProposalBack) {
  // The first turn writes its file before it reports completion, so the change is part of the
  // proposal by the time that becomes ready. The second turn/start is answered with an error only,
  // which makes it a refusal by the agent and not a failure of the connection.
  Json script = {{"on", Json::array({{{"method", "turn/start"}, {"nth", 1},
                                      {"actions", Json::array({{{"default", true}},
                                                               {{"writeFile", {{"path", "notes.tex"}, {"text", "Notes\n"}}}},
                                                               {{"send", {{"method", "turn/completed"},
                                                                          {"params", {{"threadId", "$threadId"},
                                                                                      {"turn", {{"id", "$turnId"}, {"status", "completed"}}}}}}}}})}},
                                     {{"method", "turn/start"}, {"nth", 2},
                                      {"actions", Json::array({{{"reply", {{"error", {{"code", -32600}, {"message", "Invalid request: data did not match any variant of untagged enum ImageReference"}}}}}}})}}})}};
  h.use_fake(script);
  const std::string id = h.t.ok("codex_send", send_args("Add notes"))["proposalId"];
  ASSERT_TRUE(eventually([&] { return proposal(id).state == "ready"; })) << proposal(id).state;
  // Taken once the first turn has settled, as the state to return to. The generation must be
  // unchanged afterwards: had the refused turn left a higher one, anyone holding the earlier
  // number would be out of date although no content changed.
  const proposals::Proposal before = proposal(id);

  Json again = send_args("Look at this");
  again["threadId"] = "thr-1";
  again["images"] = Json::array({"data:image/png;base64,AA=="});
  EXPECT_EQ(h.t.error("codex_send", again),
            "Invalid request: data did not match any variant of untagged enum ImageReference");
  const proposals::Proposal after = proposal(id);
  EXPECT_EQ(after.state, "ready");
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(read_file(workspace(id) / "notes.tex"), "Notes\n");
  auto list = agent::sessions(h.t.backend);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u) << "the chat's session stays";
}

TEST_F(TurnTest, ASecondMessageWhileTheTurnRunsIsRefusedAfterItsHistoryStep) {
  h.use_fake();
  h.t.ok("codex_send", send_args());
  EXPECT_EQ(history_events(), 1);
  EXPECT_EQ(h.t.error("codex_send", send_args()), proposals::kChatBusy);
  // The count goes from 1 to 2 although the message was refused: the history step is taken before
  // the chat is found busy. Moving the busy check ahead of that step would break this expectation.
  EXPECT_EQ(history_events(), 2);
  const auto list = proposal_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, "running") << "the running turn is left alone";
}

TEST_F(TurnTest, InterruptMarksTheProposalThenAsksTheAgent) {
  // A control call without a prompt is an interrupt, and null must mean the same as leaving it
  // out. Each form gets its own harness, because the first interrupt ends the turn; a fresh fake
  // also starts its ids again at thr-1 and turn-1.
  for (const bool explicit_null : {false, true}) {
    SCOPED_TRACE(explicit_null ? "prompt null" : "prompt absent");
    AgentHarness fresh;
    const std::string id = fresh.register_project("p");
    fresh.use_fake({{"scriptedTurn", {{"complete", false}, {"delayMs", 1}}}});
    const OrderedJson sent = fresh.t.ok("codex_send", {{"projectId", id}, {"prompt", "Go"}});
    Json args = {{"projectId", id}, {"threadId", "thr-1"}, {"turnId", "turn-1"}};
    if (explicit_null) args["prompt"] = nullptr;
    EXPECT_EQ(fresh.t.ok("codex_control", args).dump(), "{}");
    const std::string proposal_id = sent["proposalId"];
    // The interrupt is answered with an empty object before the turn has necessarily ended, so the
    // settled state is waited for.
    ASSERT_TRUE(eventually([&] { return proposals::load(fresh.t.backend, proposal_id)->state == "interrupted"; }));
    bool interrupt_seen = false;
    for (const Json& message : fresh.received_messages())
      if (message.value("method", "") == "turn/interrupt")
        interrupt_seen = message["params"] == Json{{"threadId", "thr-1"}, {"turnId", "turn-1"}};
    EXPECT_TRUE(interrupt_seen);
  }
}

TEST_F(TurnTest, ARefusedInterruptEndsTheTurn) {
  // The fake answers the interrupt with an error and never completes the turn, so no later message
  // could settle the proposal.
  h.use_fake({{"on", Json::array({{{"method", "turn/interrupt"},
                                   {"actions", Json::array({{{"reply", {{"error", {{"code", 1}, {"message", "no"}}}}}}})}}})}});
  const std::string id = h.t.ok("codex_send", send_args())["proposalId"];
  EXPECT_EQ(h.t.error("codex_control", {{"projectId", project}, {"threadId", "thr-1"}, {"turnId", "turn-1"}}), "no");
  // The agent runs no turn to stop: the chat's turn ends here, or it would
  // wait for an end that never comes.
  EXPECT_TRUE(proposal(id).cancel_requested);
  // Read without waiting: the proposal must already be settled when codex_control returns its
  // error.
  EXPECT_EQ(proposal(id).state, "interrupted");
}

TEST_F(TurnTest, SteeringSendsTheRewrittenPromptAndJoinsTheLegacyHistory) {
  h.use_fake();
  h.t.ok("codex_send", send_args());
  // A legacy review of an earlier history, with prompts, appears meanwhile.
  auto review_file = proposals::review_path(h.t.backend, project);
  ASSERT_TRUE(review_file.ok());
  proposals::Review review;
  review.project_id = project;
  review.history_prompts = {"Earlier"};
  review.history_id = "history-1";
  ASSERT_TRUE(proposals::save(*review_file, review).ok());

  const Json base = {{"projectId", project}, {"threadId", "thr-1"}, {"turnId", "turn-1"}};
  // An empty text is still a prompt. It must reach the agent as turn/steer with empty text and not
  // be taken for an interrupt, which is what an absent or null prompt stands for.
  Json empty = base;
  empty["prompt"] = "";
  EXPECT_EQ(h.t.ok("codex_control", empty)["turnId"], "turn-1");
  EXPECT_EQ(request("turn/steer"), (Json{{"expectedTurnId", "turn-1"},
                                          {"input", Json::array({{{"type", "text"}, {"text", ""}}})},
                                          {"threadId", "thr-1"}}));
  Json shorter = base;
  shorter["prompt"] = "Shorter in " + root.native() + "/main.tex";
  h.t.ok("codex_control", shorter);
  EXPECT_EQ(request("turn/steer", 1)["input"][0]["text"], "Shorter in ./main.tex");
  auto stored = proposals::load(*review_file);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // Both steering prompts are appended in the form the agent received, the empty one included,
  // after the entry that was there: one earlier prompt plus two gives three.
  EXPECT_EQ(stored->history_prompts, (std::vector<std::string>{"Earlier", "", "Shorter in ./main.tex"}));
}

TEST_F(TurnTest, ControlOfAnotherProjectsChatDoesNotStartTheAgent) {
  h.use_fake();
  const std::string other = h.register_project("other");
  // The session is written straight into the list, so the thread is known but belongs to the other
  // project. This sets a chat of the wrong project apart from a thread nobody knows.
  h.write_sessions(Json::array({{{"projectId", other}, {"id", "thr-1"}, {"title", "Other"}}}));
  // Null takes the interrupt path and the text the steering path. Ownership has to be checked on
  // both before a connection is asked for, or the count of starts below would not stay at 0.
  for (const Json& prompt : {Json(nullptr), Json("Go on")}) {
    Json args = {{"projectId", project}, {"threadId", "thr-1"}, {"turnId", "turn-1"}, {"prompt", prompt}};
    EXPECT_EQ(h.t.error("codex_control", args), agent::kUnknownSession);
  }
  EXPECT_EQ(h.starts(), 0);
}

// ------------------------------------------------------------------ answers

struct AnswerCase {
  // Only used as a trace in failure messages, so unlike the names of the parameterized cases it
  // may contain spaces and punctuation.
  std::string name;
  Json request;  // method and params; "$WS" texts become the workspace
  Json result;
  std::string error;  // empty: accepted
};

// Works through nested objects and arrays and returns a changed copy, so the requests shared
// between cases keep their placeholder. Only the first "$WS" of a text is replaced, and keys are
// left alone. No separator is required after it: "$WSx/figures" becomes a path that begins with
// the workspace's text but lies in a sibling folder.
Json with_workspace(const Json& value, const std::string& ws) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (auto at = text.find("$WS"); at != std::string::npos) text.replace(at, 3, ws);
    return text;
  }
  if (value.is_object() || value.is_array()) {
    Json out = value;
    for (auto& element : out) element = with_workspace(element, ws);
    return out;
  }
  return value;
}

TEST(AgentAnswers, AreCheckedAgainstTheWorkspace) {
  Sandbox sandbox;
  // Resolved up front, because paths that pass through a link are refused. A link somewhere above
  // the temporary folder would otherwise get in the way of the cases that should be accepted.
  const fs::path ws = fs::canonical(sandbox.make_dir("proposal/files"));
  sandbox.make_dir("proposal/files/figures");
  // By its text, a path below this link lies in the workspace, but it leads to /tmp. It needs a
  // check of the file system and not just of the path's beginning.
  fs::create_directory_symlink("/tmp", ws / "outside");

  const Json permissions = {{"method", "item/permissions/requestApproval"},
                            {"params", {{"threadId", "thr-1"},
                                        {"permissions", {{"fileSystem", {{"write", Json::array({"$WS/figures"})}}},
                                                         {"network", {{"enabled", true}}}}}}}};
  const Json command = {{"method", "item/commandExecution/requestApproval"},
                        {"params", {{"threadId", "thr-1"}, {"command", "make"}}}};
  // A file change as the bridge keeps it: the files of its item (announced
  // before the approval) beside the agent's own params.
  const auto change_of = [](Json files) {
    // The files sit under a key of their own in the params, so a check can tell a change with
    // known files from one where the agent sent only the item's id.
    return Json{{"method", "item/fileChange/requestApproval"},
                {"params", {{"threadId", "thr-1"}, {"itemId", "call_1"}, {"lumora", {{"files", std::move(files)}}}}}};
  };
  const auto file = [](const char* path) { return Json{{"path", path}}; };
  const Json change_inside = change_of(Json::array({file("$WS/main.tex"), file("figures/plot.tex")}));
  // One file inside and one outside: accepting covers the whole change, so a single outside file
  // is enough to refuse it.
  const Json change_outside = change_of(Json::array({file("$WS/main.tex"), file("/etc/outside.tex")}));
  // A relative path that climbs out is refused for its "..", with another message than an absolute
  // path elsewhere. A relative path without it, such as figures/plot.tex above, is taken as lying
  // in the workspace.
  const Json change_escaping = change_of(Json::array({file("../escape.tex")}));
  Json change_unknown = change_inside;
  change_unknown["params"].erase("lumora");
  // Built on the change whose files are all inside, so that only the requested root can decide the
  // outcome. The copy made next moves that root into the workspace and must then be acceptable.
  Json granting = change_inside;
  granting["params"]["grantRoot"] = "/etc";
  Json granting_inside = granting;
  granting_inside["params"]["grantRoot"] = "$WS/figures";
  Json offering = command;
  offering["params"]["availableDecisions"] = Json::array({"decline", "cancel"});
  // What the real agent offers for an escalated command: no "decline".
  Json offering_cancel = command;
  // The list mixes texts with an object, so not every element can be read as a text. It also lacks
  // "decline", yet declining must work: a denial is accepted whether or not it is offered, while
  // "accept" has to be listed.
  offering_cancel["params"]["availableDecisions"] =
      Json::array({"accept", {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", Json::array({"make"})}}}}, "cancel"});
  // Permissions as the agent asks for them today: the old lists beside the
  // entries that replace them.
  const Json folder_entry = {{"path", {{"type", "path"}, {"path", "$WS/figures"}}}, {"access", "write"}};
  // Allowing once sends the requested permissions back unchanged, nulls included. A null network
  // and a null read list must therefore pass, although a fileSystem that is itself null is
  // refused.
  const Json current_permissions = {
      {"method", "item/permissions/requestApproval"},
      {"params", {{"threadId", "thr-1"},
                  {"permissions", {{"network", nullptr},
                                   {"fileSystem", {{"read", nullptr},
                                                   {"write", Json::array({"$WS/figures"})},
                                                   {"entries", Json::array({folder_entry})}}}}}}}};
  // Leaves the old lists null, so that only the entries can decide the result.
  const auto fs_entries = [](Json entries) {
    return Json{{"permissions", {{"fileSystem", {{"read", nullptr}, {"write", nullptr}, {"entries", std::move(entries)}}}}},
                {"scope", "turn"}};
  };
  const auto entry = [](Json path, const char* access) { return Json{{"path", std::move(path)}, {"access", access}}; };
  const auto at = [](Json path) { return Json{{"type", "path"}, {"path", std::move(path)}}; };
  const Json elicitation = {{"method", "mcpServer/elicitation/request"}, {"params", {{"threadId", "thr-1"}}}};
  const Json input = {{"method", "item/tool/requestUserInput"}, {"params", {{"threadId", "thr-1"}}}};
  // Builds the older form of a grant, with a bare write list. It takes any JSON value, so that
  // cases can also pass a text or a list of numbers where a list of paths belongs.
  const auto fs_write = [](Json write) {
    return Json{{"permissions", {{"fileSystem", {{"write", std::move(write)}}}}}, {"scope", "turn"}};
  };
  const std::string resolve_parent = "Expected a project-relative path";

  // Most groups pair an answer that must pass with near neighbours that must not. Grants last for
  // the current turn only, and write paths must be absolute and inside the workspace. Entries that
  // read or deny may name any path, since they open nothing for writing. Denials pass even where
  // accepting the same request would be refused.
  const std::vector<AnswerCase> cases = {
      {"allow once", permissions, {{"permissions", permissions["params"]["permissions"]}, {"scope", "turn"}}, ""},
      {"deny", permissions, {{"permissions", Json::object()}, {"scope", "turn"}}, ""},
      {"session scope", permissions, {{"permissions", Json::object()}, {"scope", "session"}},
       "Proposal permissions must be limited to the current turn"},
      {"no scope", permissions, {{"permissions", Json::object()}}, "Proposal permissions must be limited to the current turn"},
      {"permissions not an object", permissions, {{"permissions", Json::array()}, {"scope", "turn"}}, "Invalid permissions"},
      {"network as asked", permissions, {{"permissions", {{"network", {{"enabled", true}}}}}, {"scope", "turn"}}, ""},
      {"network not asked for", input, {{"permissions", {{"network", {{"enabled", true}}}}}, {"scope", "turn"}}, ""},
      {"network beyond the request", {{"method", "item/permissions/requestApproval"}, {"params", {{"threadId", "t"}}}},
       {{"permissions", {{"network", {{"enabled", true}}}}}, {"scope", "turn"}},
       "Unsupported permission expansion for an isolated proposal"},
      {"another permission", permissions, {{"permissions", {{"macos", Json::object()}}}, {"scope", "turn"}},
       "Unsupported permission expansion for an isolated proposal"},
      {"filesystem null", permissions, {{"permissions", {{"fileSystem", nullptr}}}, {"scope", "turn"}},
       "Invalid filesystem permissions"},
      {"filesystem execute", permissions, {{"permissions", {{"file_system", {{"execute", Json::array()}}}}}, {"scope", "turn"}},
       "Unsupported filesystem permission expansion for an isolated proposal"},
      {"write as text", permissions, fs_write("$WS"), "Unscoped filesystem permissions are not allowed for proposals"},
      {"write nothing", permissions, fs_write(Json::array()), ""},
      {"writable roots, the workspace", permissions,
       {{"permissions", {{"fileSystem", {{"writableRoots", Json::array({"$WS"})}}}}}, {"scope", "turn"}}, ""},
      {"write a number", permissions, fs_write(Json::array({1})), "Invalid permission path"},
      {"write through a parent", permissions, fs_write(Json::array({"$WS/../escape"})), resolve_parent},
      {"write a sibling that starts alike", permissions, fs_write(Json::array({"$WSx/figures"})), std::string(kOutside)},
      {"write a relative path", permissions, fs_write(Json::array({"figures"})), std::string(kOutside)},
      {"write outside", permissions, fs_write(Json::array({"/etc"})), std::string(kOutside)},
      {"write with doubled separators and dots", permissions, fs_write(Json::array({"$WS//./figures/new"})), ""},
      {"write through a link", permissions, fs_write(Json::array({"$WS/outside/x"})),
       std::string(projects::kSymlinkUnsupported)},
      {"allow once, in the current form", current_permissions,
       {{"permissions", current_permissions["params"]["permissions"]}, {"scope", "turn"}}, ""},
      {"entries: write inside", permissions, fs_entries(Json::array({entry(at("$WS/figures/new"), "write")})), ""},
      {"entries: write outside", permissions, fs_entries(Json::array({entry(at("/etc"), "write")})), std::string(kOutside)},
      {"entries: read outside", permissions, fs_entries(Json::array({entry(at("/etc"), "read")})), ""},
      {"entries: deny outside", permissions, fs_entries(Json::array({entry(at("/etc"), "deny")})), ""},
      {"entries: write a pattern", permissions,
       fs_entries(Json::array({entry({{"type", "glob_pattern"}, {"pattern", "**/*.tex"}}, "write")})),
       "Unscoped filesystem permissions are not allowed for proposals"},
      {"entries: write a special folder", permissions,
       fs_entries(Json::array({entry({{"type", "special"}, {"value", {{"kind", "slash_tmp"}}}}, "write")})),
       "Unscoped filesystem permissions are not allowed for proposals"},
      {"entries: write a number", permissions, fs_entries(Json::array({entry(at(3), "write")})), "Invalid permission path"},
      {"entries: not a list", permissions, fs_entries(Json::object()),
       "Unscoped filesystem permissions are not allowed for proposals"},
      {"entries with a scan depth", permissions,
       {{"permissions", {{"fileSystem", {{"entries", Json::array()}, {"globScanMaxDepth", 3}}}}}, {"scope", "turn"}}, ""},
      {"accept a command", command, {{"decision", "accept"}}, ""},
      {"decline a command", command, {{"decision", "decline"}}, ""},
      {"cancel a command", command, {{"decision", "cancel"}}, ""},
      {"accept for the session", command, {{"decision", "acceptForSession"}}, std::string(kPersistent)},
      {"amend the policy", command, {{"decision", {{"acceptWithExecpolicyAmendment", Json::object()}}}},
       std::string(kPersistent)},
      {"no decision", command, Json::object(), std::string(kNotOffered)},
      {"an unknown decision", command, {{"decision", "approve"}}, std::string(kNotOffered)},
      {"a decision the request does not offer", offering, {{"decision", "accept"}}, std::string(kNotOffered)},
      {"a decision it offers", offering, {{"decision", "decline"}}, ""},
      {"deny by cancelling where decline is not offered", offering_cancel, {{"decision", "cancel"}}, ""},
      {"decline where it is not offered: a denial all the same", offering_cancel, {{"decision", "decline"}}, ""},
      {"accept where offered beside amendments", offering_cancel, {{"decision", "accept"}}, ""},
      {"accept a change inside", change_inside, {{"decision", "accept"}}, ""},
      {"accept a change with a file outside", change_outside, {{"decision", "accept"}}, std::string(kOutside)},
      {"decline a change with a file outside", change_outside, {{"decision", "decline"}}, ""},
      {"accept a change that climbs out", change_escaping, {{"decision", "accept"}}, resolve_parent},
      {"accept a change whose files are unknown", change_unknown, {{"decision", "accept"}}, std::string(kUnknownChange)},
      {"decline a change whose files are unknown", change_unknown, {{"decision", "decline"}}, ""},
      {"accept a grant outside", granting, {{"decision", "accept"}}, std::string(kOutside)},
      {"accept a grant outside, for the session", granting, {{"decision", "acceptForSession"}}, std::string(kOutside)},
      {"decline a grant outside", granting, {{"decision", "decline"}}, ""},
      {"accept a grant inside", granting_inside, {{"decision", "accept"}}, ""},
      {"cancel an elicitation", elicitation, {{"action", "cancel"}, {"content", nullptr}}, ""},
      {"an elicitation without action", elicitation, {{"content", nullptr}}, std::string(kNotOffered)},
      {"answer questions", input, {{"answers", {{"q1", {{"answers", Json::array({"numeric"})}}}}}}, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Request and result get the same real workspace path, so that an answer echoing the request
    // still equals it.
    const Status checked = agent::check_answer(OrderedJson(with_workspace(c.request, ws.native())),
                                               OrderedJson(with_workspace(c.result, ws.native())), ws);
    // Success is turned into an empty text, so one comparison covers both outcomes, and an
    // unexpected error is printed in full.
    EXPECT_EQ(checked.ok() ? std::string() : checked.error(), c.error);
  }
}

TEST_F(TurnTest, AWholeTurnStreamsAsksAndEndsInAReadyProposal) {
  // The turn streams two pieces of text, writes its file and then waits for an answer to a request
  // for write access to /etc. The whole path is covered this way: the request reaches the page,
  // the answer goes back and the turn ends.
  h.use_fake({{"scriptedTurn", {{"deltas", Json::array({"Hel", "lo"})},
                                {"file", {{"path", "main.tex"}, {"text", "\\documentclass{report}\n"}}},
                                {"approval", "permissions"},
                                {"grantRoot", "/etc"},
                                {"delayMs", 1}}}});
  const std::string id = h.t.ok("codex_send", send_args())["proposalId"];
  ASSERT_TRUE(eventually([&] { return !events_of("item/permissions/requestApproval").empty(); }));
  const OrderedJson asked = events_of("item/permissions/requestApproval")[0];
  EXPECT_EQ(asked["id"], 1000);

  EXPECT_EQ(h.t.error("codex_respond", {{"id", "1000"}, {"result", Json::object()}}), agent::kRequestResolved)
      << "the text \"1000\" is another id than the number";
  // Grants exactly what was asked for. It is still refused because the request names /etc: being
  // requested does not make a path acceptable.
  const Json allow = {{"permissions", Json(asked["params"]["permissions"])}, {"scope", "turn"}};
  EXPECT_EQ(h.t.error("codex_respond", {{"id", 1000}, {"result", allow}}), kOutside);
  const Json deny = {{"permissions", Json::object()}, {"scope", "turn"}};
  EXPECT_TRUE(h.t.invoke("codex_respond", {{"id", 1000}, {"result", deny}}).ok) << "a refusal leaves it pending";

  ASSERT_TRUE(eventually([&] { return proposal(id).state == "ready"; })) << proposal(id).state;
  bool reply_seen = false;
  // Replies are told from requests and notifications by having no method. The message must equal
  // the id and the denial exactly, with nothing of the refused grant in it.
  for (const Json& message : h.received_messages())
    if (!message.contains("method") && message.value("id", Json()) == 1000) reply_seen = message == Json{{"id", 1000}, {"result", deny}};
  EXPECT_TRUE(reply_seen);
  // The request was used up by the accepted answer, so even the same valid answer finds nothing
  // pending a second time.
  EXPECT_EQ(h.t.error("codex_respond", {{"id", 1000}, {"result", deny}}), agent::kRequestResolved);

  ASSERT_TRUE(eventually([&] { return !events_of("turn/completed").empty(); }));
  const auto methods = h.agent_event_methods();
  // Gives the position just after the last occurrence, or 0 if there is none: in the list a, b, a
  // the result for a is 3. The last one is used because a proposal may be announced more than once
  // during a turn.
  const auto position = [&](std::string_view method) {
    return std::find(methods.rbegin(), methods.rend(), method).base() - methods.begin();
  };
  EXPECT_LT(position("lumora/proposal"), position("turn/completed")) << "the finished proposal is announced first";
  EXPECT_EQ(events_of("item/agentMessage/delta").size(), 2u);
  EXPECT_EQ(read_file(workspace(id) / "main.tex"), "\\documentclass{report}\n");
  // The turn ran in the copy. The project's own file still has its old class, since a ready
  // proposal has not been applied.
  EXPECT_EQ(read_file(root / "main.tex"), "\\documentclass{article}\n") << "the document waits for the review";
}

// As the real agent does, a file change that needs approval is asked for
// between its item's start and end, with the item's id, and reaches the
// workspace only when accepted.
TEST_F(TurnTest, AFileChangeAskedForIsWrittenOnlyWhenAccepted) {
  struct Case {
    const char* decision;
    const char* status;
    const char* text;
  };
  for (const Case& c : {Case{"accept", "completed", "\\documentclass{report}\n"},
                        Case{"decline", "declined", "\\documentclass{article}\n"}}) {
    SCOPED_TRACE(c.decision);
    // Each decision gets a harness of its own, so that the second run starts from an unchanged
    // document and a chat without a proposal.
    AgentHarness fresh;
    const std::string project = fresh.register_project("p");
    fresh.t.sandbox.write_file("projects/p/main.tex", "\\documentclass{article}\n");
    fresh.use_fake({{"scriptedTurn", {{"file", {{"path", "main.tex"}, {"text", "\\documentclass{report}\n"}}},
                                      {"approval", "fileChange"},
                                      {"delayMs", 1}}}});
    const std::string id = fresh.t.ok("codex_send", {{"projectId", project}, {"prompt", "Use the report class"}})["proposalId"];
    // The fixture's events_of reads the shared harness, not the fresh one of this round, so the
    // same filter is repeated here.
    const auto of = [&](std::string_view method) {
      std::vector<OrderedJson> found;
      for (const OrderedJson& event : fresh.agent_events())
        if (event.value("method", "") == method) found.push_back(event);
      return found;
    };
    ASSERT_TRUE(eventually([&] { return !of("item/fileChange/requestApproval").empty(); }));
    const OrderedJson asked = of("item/fileChange/requestApproval")[0];
    const auto started = of("item/started");
    ASSERT_EQ(started.size(), 1u);
    // The id links the request to the item announced before it. The request itself does not list
    // the files, so this link is what lets the bridge add them.
    EXPECT_EQ(asked["params"]["itemId"], started[0]["params"]["item"]["id"]);
    // The page learns the item's files with the request, as the project names them.
    EXPECT_EQ(asked["params"]["lumora"]["files"][0]["display"], "main.tex");
    EXPECT_EQ(asked["params"]["lumora"]["files"][0]["outside"], false);
    // No refusal means that the page may offer to accept. A change that can only be declined
    // carries the reason here, as the test for files outside the workspace shows.
    EXPECT_TRUE(asked["params"]["lumora"]["refusal"].is_null());
    EXPECT_TRUE(of("item/completed").empty()) << "the change waits for the answer";
    const fs::path written = *proposals::root(fresh.t.backend, *proposals::load(fresh.t.backend, id)) / "main.tex";
    // Checked while the request is pending: the workspace must still hold the old text. Without
    // this, a change written too early would go unnoticed in the accepted case, where the final
    // text is the same.
    EXPECT_EQ(read_file(written), "\\documentclass{article}\n");

    fresh.t.ok("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", c.decision}}}});
    ASSERT_TRUE(eventually([&] { return !of("turn/completed").empty(); }));
    ASSERT_EQ(of("item/completed").size(), 1u);
    EXPECT_EQ(of("item/completed")[0]["params"]["item"]["status"], c.status);
    EXPECT_EQ(read_file(written), c.text);
  }
}

// The real agent asks before a change outside the workspace with nothing but
// the item's id; the bridge names the files and allows only a refusal.
TEST_F(TurnTest, AFileChangeOutsideTheWorkspaceCanOnlyBeDeclined) {
  const fs::path outside = h.t.sandbox.path("outside/notes.tex");
  h.use_fake({{"scriptedTurn", {{"file", {{"path", outside.native()}, {"text", "Outside\n"}}},
                                {"approval", "fileChange"},
                                {"delayMs", 1}}}});
  h.t.ok("codex_send", send_args());
  ASSERT_TRUE(eventually([&] { return !events_of("item/fileChange/requestApproval").empty(); }));
  const OrderedJson asked = events_of("item/fileChange/requestApproval")[0];
  // A file outside the project has no shorter name, so its display text is the full path, whereas
  // one inside is shown relative to the root. Comparing the texts also fixes the order of the
  // keys.
  EXPECT_EQ(asked["params"]["lumora"].dump(),
            OrderedJson(Json{{"files", Json::array({{{"display", outside.native()}, {"outside", true}, {"path", outside.native()}}})},
                             {"refusal", "outside"}})
                .dump());
  // The refused acceptance leaves the request pending, which the successful decline that follows
  // depends on.
  EXPECT_EQ(h.t.error("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", "accept"}}}}), kOutside);
  h.t.ok("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", "decline"}}}});
  ASSERT_TRUE(eventually([&] { return !events_of("turn/completed").empty(); }));
  EXPECT_EQ(events_of("item/completed").at(0)["params"]["item"]["status"], "declined");
  EXPECT_FALSE(fs::exists(outside));
}

// A change the agent made outside the workspace without asking (its scratch
// folder aside) is announced to the page, never passed over in silence.
TEST_F(TurnTest, ChangesOutsideTheWorkspaceAreAnnounced) {
  const fs::path outside = h.t.sandbox.path("outside/notes.tex");
  // Builds the notice of a change that is already completed, with no approval request before it.
  // The bridge can then only report it, not prevent it.
  const auto change = [](const std::string& id, const std::string& path) {
    return Json{{"send", {{"method", "item/completed"},
                          {"params", {{"threadId", "$threadId"},
                                      {"turnId", "$turnId"},
                                      {"item", {{"type", "fileChange"},
                                                {"id", id},
                                                {"status", "completed"},
                                                {"changes", Json::array({{{"path", path}, {"kind", {{"type", "add"}}}, {"diff", ""}}})}}}}}}}};
  };
  // The three changes cover the three places a file can be: the workspace, the scratch folder
  // beside it and somewhere else. Only the last is to be announced. The folder name in the second
  // path has to match proposals::kScratchFolder, or that change would count as outside too.
  h.use_fake({{"on", Json::array({{{"method", "turn/start"},
                                   {"actions", Json::array({{{"default", true}},
                                                            change("call_1", "$cwd/main.tex"),
                                                            change("call_2", "$cwd/../scratch/tmp.txt"),
                                                            change("call_3", outside.native())})}}})}});
  h.t.ok("codex_send", send_args());
  // Waits until all three items have come through before looking for the announcement, so the
  // count below is not taken while changes are still on their way.
  ASSERT_TRUE(eventually([&] { return events_of("item/completed").size() == 3; }));
  ASSERT_TRUE(eventually([&] { return !events_of("lumora/outsideChange").empty(); }));
  const auto announced = events_of("lumora/outsideChange");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["params"]["threadId"], "thr-1");
  EXPECT_EQ(announced[0]["params"]["paths"], OrderedJson::array({outside.native()}));
}

TEST_F(TurnTest, AnswersThatBelongToNoRunningProposalAreRefused) {
  // Two requests that lead to no proposal: one has no thread at all, the other names a thread that
  // no proposal is bound to.
  h.use_fake({{"startup", Json::array({{{"send", {{"id", 5}, {"method", "item/tool/requestUserInput"}, {"params", Json::object()}}}},
                                       {{"send", {{"id", 6}, {"method", "item/tool/requestUserInput"}, {"params", {{"threadId", "thr-7"}}}}}}})}});
  ASSERT_TRUE(agent::connection(h.t.backend).ok());
  // Both requests must have arrived before they are answered. An id that is not pending yet would
  // give the error for resolved requests instead.
  ASSERT_TRUE(eventually([&] { return h.agent_events().size() >= 2; }));
  const Json answer = {{"answers", Json::object()}};
  EXPECT_EQ(h.t.error("codex_respond", {{"id", 5}, {"result", answer}}), kNoRunningProposal);
  EXPECT_EQ(h.t.error("codex_respond", {{"id", 6}, {"result", answer}}), kNoRunningProposal);
  auto running = agent::current_connection(h.t.backend);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->server_requests.lock_ignoring_poison()->size(), 2u) << "both stay pending";
}

TEST_F(TurnTest, AnsweringAfterTheAgentEndedStartsANewOneAndFindsNothing) {
  // The first process asks, then ends; the next one has nothing pending.
  const Json ask_and_exit = {{"on", Json::array({{{"method", "initialize"},
                                                  {"actions", Json::array({{{"default", true}},
                                                                           {{"send", {{"id", 7}, {"method", "item/tool/requestUserInput"}, {"params", Json::object()}}}},
                                                                           {{"sleepMs", 200}},
                                                                           {{"exit", 0}}})}}})}};
  // Each start of the agent takes the next entry: the first process asks and exits, the second
  // behaves in the default way.
  h.use_fake({{"processes", Json::array({ask_and_exit, Json::object()})}});
  ASSERT_TRUE(agent::connection(h.t.backend).ok());
  // The answer is sent only after the ended connection has been forgotten. Sent earlier, it could
  // still find the request pending on the first process.
  ASSERT_TRUE(eventually([&] { return !agent::current_connection(h.t.backend); }));
  // Pending requests belong to the connection they came in on. The answer makes the backend start
  // a second agent, and id 7 means nothing there, which gives the same error as a request already
  // answered.
  EXPECT_EQ(h.t.error("codex_respond", {{"id", 7}, {"result", Json::object()}}), agent::kRequestResolved);
  EXPECT_EQ(h.starts(), 2);
}

}  // namespace
}  // namespace lumora::testing

namespace lumora::testing {
namespace {

TEST_F(TurnTest, ShutdownDuringATurnInterruptsItAndSettlesItsProposal) {
  const fs::path pid_file = h.t.sandbox.path("agent/pid");
  // The interrupt goes unanswered: the kill, not the agent, ends the turn.
  h.use_fake({{"pidFile", pid_file.native()},
              {"on", Json::array({{{"method", "turn/interrupt"}, {"actions", Json::array()}}})}});
  const std::string id = h.t.ok("codex_send", send_args())["proposalId"];
  // Shutdown can only interrupt turns that the connection has listed as active, so the test waits
  // until this one is listed.
  ASSERT_TRUE(eventually([&] {
    auto running = agent::current_connection(h.t.backend);
    return running && !running->active_turns.lock_ignoring_poison()->empty();
  }));
  // The pid has to be read before the shutdown: afterwards it is needed to tell whether that same
  // process is gone.
  int pid = 0, group = 0;
  std::ifstream(pid_file) >> pid >> group;

  // The interrupt line itself is checked on a pipe in the shutdown tests: the
  // group is killed right after it is written, before the agent may read it.
  h.t.backend.shutdown();
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // Read from the store after the shutdown and without waiting: the proposal must be settled by
  // the time shutdown() returns, since nothing runs afterwards that could still do it.
  auto stored = proposals::load(h.t.backend, id);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->state, "interrupted");
  EXPECT_TRUE(stored->cancel_requested);
}

}  // namespace
}  // namespace lumora::testing
