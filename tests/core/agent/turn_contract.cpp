/*
 * Builds a table of whole chat turns and runs them in order against one agent. Each case holds a
 * prompt tag, two scripts that can play it and a check; model_script and fake_script collect one
 * kind of script from all cases, keyed by the tag. A check usually opens a chat in a new project,
 * polls the recorded agent events of its thread until the turn ends, then looks at the events, the
 * proposal and the files. The [again] case continues the chat that [command] left behind, so those
 * two depend on their order.
 */
#include "tests/core/agent/turn_contract.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "core/agent/texts.h"
#include "core/agent/workspace.h"
#include "core/proposals/store.h"

namespace lumora::testing {

namespace fs = std::filesystem;

namespace {

// The limit of one wait, not of a case: a check that waits for a request and then for the end of
// the turn may use it twice.
constexpr auto kTurnLimit = std::chrono::seconds(90);
// The main.tex each new project starts with.
constexpr std::string_view kMain = "\\documentclass{article}\n\\begin{document}\nDraft.\n\\end{document}\n";
// A 1×1 PNG.
constexpr std::string_view kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// A chat of a project of its own, bound to the thread its first turn opened.
struct Chat {
  std::string project;
  // Stays empty when the send gave no answer object; the [again] case asserts on this before it
  // goes on with the chat.
  std::string thread;
  std::string proposal;
  // The project's own folder, which must stay untouched until a proposal is reviewed.
  fs::path root;
  // The proposal's folder, where the agent's changes land. Empty when the proposal could not be
  // loaded.
  fs::path workspace;
};

// Gives an empty string for a message without a method. The contains() test has to come first,
// because indexing a const object with a missing key is undefined in this JSON library.
std::string method_of(const OrderedJson& message) {
  return message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "";
}

// Goes through all recorded events anew on each call and returns copies in the order they came. A
// message without params, or of another thread, is left out, so chats of earlier cases do not
// disturb later ones.
std::vector<OrderedJson> of_thread(AgentHarness& h, const std::string& thread, std::string_view method) {
  std::vector<OrderedJson> found;
  for (const OrderedJson& message : h.agent_events()) {
    if (method_of(message) != method || !message.contains("params")) continue;
    if (message["params"].value("threadId", "") == thread) found.push_back(message);
  }
  return found;
}

// The first message of the thread with this method, once it came.
OrderedJson wait_for(AgentHarness& h, const std::string& thread, std::string_view method) {
  OrderedJson found;
  // The predicate itself keeps the first match, so what is returned is what ended the wait. After
  // a timeout the result is null, which is why callers that need the request's id assert on it
  // first.
  const bool came = eventually(
      [&] {
        auto all = of_thread(h, thread, method);
        if (all.empty()) return false;
        found = all.front();
        return true;
      },
      kTurnLimit);
  EXPECT_TRUE(came) << "no " << method << " for " << thread;
  return found;
}

// The turn the thread completed last, once it came (its `turn`).
OrderedJson completed(AgentHarness& h, const std::string& thread, std::size_t count = 1) {
  // count says which end to wait for, from 1: with 2, the wait lasts until two turn/completed
  // events are there, and the one at index 1 is returned. After a timeout the result is null.
  EXPECT_TRUE(eventually([&] { return of_thread(h, thread, "turn/completed").size() >= count; }, kTurnLimit))
      << "the turn of " << thread << " did not end";
  auto all = of_thread(h, thread, "turn/completed");
  return all.size() >= count ? OrderedJson(all[count - 1]["params"]["turn"]) : OrderedJson();
}

// Puts the streamed pieces together in the order they came: "Hel", "lo " and "there." give "Hello
// there." A piece without a delta adds nothing.
std::string joined_deltas(AgentHarness& h, const std::string& thread, std::string_view method) {
  std::string text;
  for (const OrderedJson& delta : of_thread(h, thread, method)) text += delta["params"].value("delta", "");
  return text;
}

// When loading fails, the error text stands in for the state, so a failed comparison prints the
// reason.
std::string proposal_state(AgentHarness& h, const std::string& id) {
  auto stored = proposals::load(h.t.backend, id);
  return stored.ok() ? stored->state : stored.error();
}

// Opens a project and sends the first message of its chat. With the name "stream" the project lies
// in projects/stream and the chat is chat-stream, so each case needs a name of its own. The prompt
// begins with the case's tag, as in "[stream] Please help.", and that tag picks the script that
// answers.
Chat start(TurnContext& c, const TurnCase& tc, const std::string& name, Json extra = Json::object()) {
  Chat chat;
  chat.project = c.h.register_project(name);
  chat.root = c.h.t.sandbox.path("projects/" + name);
  c.h.t.sandbox.write_file("projects/" + name + "/main.tex", kMain);
  Json args = {{"projectId", chat.project}, {"prompt", tc.match + " Please help."}, {"chatId", "chat-" + name}};
  // Members of extra are added to the arguments and replace a default of the same name.
  for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
  const OrderedJson sent = c.h.t.ok("codex_send", args);
  // Without an answer object there are no ids to read, so the chat goes back with only its project
  // and root set.
  if (!sent.is_object()) return chat;
  chat.thread = sent["threadId"].get<std::string>();
  chat.proposal = sent["proposalId"].get<std::string>();
  auto stored = proposals::load(c.h.t.backend, chat.proposal);
  if (stored.ok()) chat.workspace = *proposals::root(c.h.t.backend, *stored);
  return chat;
}

// Once its turn has ended, the chat's proposal is no longer running.
void expect_settled(AgentHarness& h, const Chat& chat) {
  // The end of the turn may be seen before the proposal's stored state has changed, so the state
  // is polled and not read once. "running" and "repairing" are the two states that count as
  // unfinished. This wait uses the default limit of eventually(), not kTurnLimit.
  EXPECT_TRUE(eventually([&] {
    const std::string state = proposal_state(h, chat.proposal);
    return state != "running" && state != "repairing";
  })) << proposal_state(h, chat.proposal);
}

// The model's call that adds a file with one line, as a shell command feeding the patch to
// apply_patch. The quoted 'EOF' keeps the shell from expanding anything in the patch. The leading
// + marks the added line and is not part of it, so "Notes" is stored as "Notes" and a newline.
Json apply_patch(const std::string& path, const std::string& line) {
  return {{"name", "exec_command"},
          {"arguments", {{"cmd", "apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: " + path + "\n+" + line +
                                     "\n*** End Patch\nEOF\n"}}}};
}

}  // namespace

std::vector<TurnCase> turn_contract(const fs::path& outside) {
  // Kept as strings that the checks capture by value, because the checks run long after this
  // function has returned.
  const std::string outside_file = (outside / "outside.tex").native();
  const std::string escalated_file = (outside / "escalated.txt").native();
  // The chat of the [command] case, which fills it, for the [again] case, which goes on with it.
  // Both checks hold the pointer, so it lives as long as the table or a copy of it.
  auto denied = std::make_shared<Chat>();
  return {
      {"a streamed answer, with the reasoning streamed too", "[stream]",
       Json::array({{{"reasoning", Json::array({"Weighing ", "the words."})}, {"deltas", Json::array({"Hel", "lo ", "there."})}}}),
       {{"reasoning", Json::array({"Weighing ", "the words."})}, {"deltas", Json::array({"Hel", "lo ", "there."})}, {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "stream");
         EXPECT_EQ(completed(c.h, chat.thread)["status"], "completed");
         // At least two pieces prove that the answer was streamed. The number is not fixed to the
         // script's three, since an agent may cut the text differently; only the joined text has
         // to be exact.
         EXPECT_GE(of_thread(c.h, chat.thread, "item/agentMessage/delta").size(), 2u);
         EXPECT_EQ(joined_deltas(c.h, chat.thread, "item/agentMessage/delta"), "Hello there.");
         EXPECT_EQ(joined_deltas(c.h, chat.thread, "item/reasoning/summaryTextDelta"), "Weighing the words.");
         // The finished item must carry the whole text too, not only the deltas. With several
         // agent messages the last one decides.
         bool answered = false;
         for (const OrderedJson& done : of_thread(c.h, chat.thread, "item/completed"))
           if (done["params"]["item"].value("type", "") == "agentMessage")
             answered = done["params"]["item"].value("text", "") == "Hello there.";
         EXPECT_TRUE(answered);
         expect_settled(c.h, chat);
         EXPECT_EQ(proposal_state(c.h, chat.proposal), "ready");
       }},
      {"a file change inside the workspace lands in the proposal, not the project", "[inside]",
       Json::array({{{"call", apply_patch("notes.tex", "Notes from the agent")}}, {{"deltas", Json::array({"Added notes.tex."})}}}),
       {{"file", {{"path", "notes.tex"}, {"text", "Notes from the agent\n"}}}, {"deltas", Json::array({"Added notes.tex."})}, {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "inside");
         EXPECT_EQ(completed(c.h, chat.thread)["status"], "completed");
         // Collects the paths of all file changes that were started, so a second or an unexpected
         // one fails the comparison. The script names notes.tex relative to the workspace, while
         // the event must give the absolute path.
         std::vector<std::string> changed;
         for (const OrderedJson& item : of_thread(c.h, chat.thread, "item/started"))
           if (item["params"]["item"].value("type", "") == "fileChange")
             for (const std::string& path : agent::changed_paths(item["params"]["item"])) changed.push_back(path);
         EXPECT_EQ(changed, std::vector<std::string>{(chat.workspace / "notes.tex").native()});
         EXPECT_TRUE(of_thread(c.h, chat.thread, "item/fileChange/requestApproval").empty()) << "inside needs no asking";
         EXPECT_TRUE(of_thread(c.h, chat.thread, std::string(agent::kOutsideChangeEvent)).empty());
         EXPECT_EQ(read_file(chat.workspace / "notes.tex"), "Notes from the agent\n");
         EXPECT_FALSE(fs::exists(chat.root / "notes.tex")) << "the project waits for the review";
         expect_settled(c.h, chat);
         EXPECT_EQ(proposal_state(c.h, chat.proposal), "ready");
       }},
      {"a file change outside the workspace is asked for with its files, and only a refusal is taken", "[outside]",
       Json::array({{{"call", apply_patch(outside_file, "Outside")}}, {{"deltas", Json::array({"Left it alone."})}}}),
       {{"file", {{"path", outside_file}, {"text", "Outside\n"}}}, {"approval", "fileChange"}, {"delayMs", 5}},
       [outside_file](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "outside");
         // The turn stands still until this request is answered, so it has to be found before
         // waiting for the end.
         const OrderedJson asked = wait_for(c.h, chat.thread, "item/fileChange/requestApproval");
         ASSERT_TRUE(asked.contains("id")) << asked.dump();
         const OrderedJson& described = asked["params"]["lumora"];
         EXPECT_EQ(described["refusal"], agent::kRefusedOutside) << asked.dump();
         ASSERT_EQ(described["files"].size(), 1u) << asked.dump();
         EXPECT_EQ(described["files"][0]["path"], outside_file);
         EXPECT_EQ(described["files"][0]["outside"], true);
         // A refused accept must leave the request open: the decline below answers the same id and
         // has to succeed.
         EXPECT_EQ(c.h.t.error("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", "accept"}}}}),
                   agent::kOutsideWorkspace);
         c.h.t.ok("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", "decline"}}}});
         // Only the end matters here; how the turn ended is left open, and the item's status is
         // checked instead.
         completed(c.h, chat.thread);
         std::string status;
         for (const OrderedJson& done : of_thread(c.h, chat.thread, "item/completed"))
           if (done["params"]["item"].value("type", "") == "fileChange") status = done["params"]["item"].value("status", "");
         EXPECT_EQ(status, "declined");
         EXPECT_FALSE(fs::exists(outside_file));
         expect_settled(c.h, chat);
       }},
      {"an escalated command denied: the item ends declined", "[command]",
       Json::array({{{"call", {{"name", "exec_command"},
                               {"arguments", {{"cmd", "touch " + escalated_file},
                                              {"sandbox_permissions", "require_escalated"},
                                              {"justification", "Touch a file outside the workspace"}}}}}},
                    {{"deltas", Json::array({"Not run."})}}}),
       {{"approval", "command"}, {"deltas", Json::array({"Let me compile."})}, {"delayMs", 5}},
       [escalated_file, denied](TurnContext& c, const TurnCase& tc) {
         *denied = start(c, tc, "command");
         // A reference to the shared chat, so what this check uses is what [again] will find.
         const Chat& chat = *denied;
         const OrderedJson asked = wait_for(c.h, chat.thread, "item/commandExecution/requestApproval");
         ASSERT_TRUE(asked.contains("id")) << asked.dump();
         const OrderedJson& offered = asked["params"]["availableDecisions"];
         ASSERT_TRUE(offered.is_array()) << asked.dump();
         // Compares whole JSON values, so an offered decision that is an object and not a plain
         // string matches no name.
         const auto offers = [&](std::string_view choice) {
           return std::any_of(offered.begin(), offered.end(), [&](const OrderedJson& d) { return d == choice; });
         };
         EXPECT_TRUE(offers("accept"));
         EXPECT_TRUE(offers("cancel"));
         EXPECT_FALSE(offers("decline")) << "the agent offers no plain decline";
         // The page's Deny: "decline" where offered, else "cancel".
         c.h.t.ok("codex_respond", {{"id", asked["id"]}, {"result", {{"decision", offers("decline") ? "decline" : "cancel"}}}});
         // Kept, unlike in the case before, because "cancel" ends the whole turn and its status is
         // checked along with the item's.
         const OrderedJson turn = completed(c.h, chat.thread);
         std::string status;
         for (const OrderedJson& done : of_thread(c.h, chat.thread, "item/completed"))
           if (done["params"]["item"].value("type", "") == "commandExecution")
             status = done["params"]["item"].value("status", "");
         EXPECT_EQ(status, "declined");
         EXPECT_EQ(turn["status"], "interrupted") << "cancelling stops the turn";
         EXPECT_FALSE(fs::exists(escalated_file));
         expect_settled(c.h, chat);
       }},
      {"after a denial the chat goes on", "[again]", Json::array({{{"deltas", Json::array({"Carrying on."})}}}),
       {{"deltas", Json::array({"Carrying on."})}, {"delayMs", 5}},
       [denied](TurnContext& c, const TurnCase& tc) {
         // Fails here with a clear cause if the [command] case did not run or could not open its
         // chat.
         ASSERT_FALSE(denied->thread.empty());
         // Sends directly and not through start(), which would register a new project. The
         // threadId makes this a second turn of the same thread.
         c.h.t.ok("codex_send", {{"projectId", denied->project},
                                 {"threadId", denied->thread},
                                 {"prompt", tc.match + " Go on without it."},
                                 {"chatId", "chat-command"}});
         // The first completed turn of this thread is the interrupted one, so the second is the
         // one to wait for.
         EXPECT_EQ(completed(c.h, denied->thread, 2)["status"], "completed");
         expect_settled(c.h, *denied);
       }},
      {"a turn with an image", "[image]", Json::array({{{"deltas", Json::array({"A red square."})}}}),
       {{"deltas", Json::array({"A red square."})}, {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "image", {{"images", Json::array({std::string(kPixel)})}});
         EXPECT_EQ(completed(c.h, chat.thread)["status"], "completed");
         // The fake agent has no model and leaves this function empty; calling it then would
         // throw.
         if (!c.model_requests) return;
         bool seen = false;
         // One request body must hold both the unchanged data URL and an input_image entry. The
         // URL alone could also have been passed on as plain text.
         for (const Json& body : c.model_requests())
           if (body.dump().find(std::string(kPixel)) != std::string::npos && body.dump().find("input_image") != std::string::npos)
             seen = true;
         EXPECT_TRUE(seen) << "the image reached the model";
       }},
      {"a model error fails the turn with its message", "[model-error]",
       Json::array({{{"status", 400}, {"error", "The model refused this request"}}}),
       {{"fail", "The model refused this request"}, {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "model-error");
         const OrderedJson turn = completed(c.h, chat.thread);
         EXPECT_EQ(turn["status"], "failed");
         // The message only has to contain the model's text, so an agent may put its own words
         // around it.
         EXPECT_NE(turn["error"].value("message", "").find("The model refused this request"), std::string::npos) << turn.dump();
         bool final_error = false;
         // A missing willRetry is read as true, so only an error that says outright that there
         // will be no retry counts as the final one.
         for (const OrderedJson& error : of_thread(c.h, chat.thread, "error"))
           if (error["params"].value("willRetry", true) == false) final_error = error["params"]["error"]["message"].is_string();
         EXPECT_TRUE(final_error);
         expect_settled(c.h, chat);
       }},
      {"the model unreachable: retrying errors reach the page, and Stop ends the turn", "[offline]",
       Json::array({{{"hangUp", true}}}),
       {{"errors", Json::array({{{"message", "Reconnecting... 1/2"}, {"additionalDetails", "stream disconnected before completion"}}})},
        {"complete", false},
        {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "offline");
         // The first error of the thread must announce a retry. The fake's script sets complete to
         // false, so its turn stays open for the Stop below.
         const OrderedJson retrying = wait_for(c.h, chat.thread, "error");
         EXPECT_EQ(retrying["params"]["willRetry"], true) << retrying.dump();
         EXPECT_TRUE(retrying["params"]["error"]["message"].is_string());
         // This event comes from the same recorded list, so it is found even if it arrived before
         // the error. It gives the turn id that Stop needs.
         const OrderedJson started = wait_for(c.h, chat.thread, "turn/started");
         const std::string turn_id = started["params"]["turn"].value("id", "");
         // The user stops it; whether the agent still ran it or had given up
         // by then, the turn ends.
         (void)c.h.t.invoke("codex_control", {{"projectId", chat.project}, {"threadId", chat.thread}, {"turnId", turn_id}});
         const OrderedJson turn = completed(c.h, chat.thread);
         // Two ends are valid because the Stop races with the agent giving up by itself:
         // "interrupted" if the Stop came first, "failed" if the retries ran out before it.
         EXPECT_TRUE(turn["status"] == "interrupted" || turn["status"] == "failed") << turn.dump();
         expect_settled(c.h, chat);
       }},
      {"a warning reaches the page", "[warning]", Json::array({{{"deltas", Json::array({"Fine."})}}}),
       {{"warning", "Model metadata for `lumora-unknown-model` not found. Defaulting to fallback metadata; this can "
                    "degrade performance and cause issues."},
        {"deltas", Json::array({"Fine."})},
        {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         // A model name the agent does not know is what makes it warn.
         const Chat chat = start(c, tc, "warning", {{"model", "lumora-unknown-model"}});
         const OrderedJson warning = wait_for(c.h, chat.thread, "warning");
         // Only asks for some text, since the exact wording is the agent's own.
         EXPECT_FALSE(warning["params"].value("message", "").empty()) << warning.dump();
         completed(c.h, chat.thread);
         expect_settled(c.h, chat);
       }},
      {"a permission request in the current form, allowed once for a folder inside", "[permissions]",
       Json::array({{{"call", {{"name", "request_permissions"},
                               {"arguments", {{"permissions", {{"file_system", {{"write", Json::array({"figures"})}}}}},
                                              {"reason", "Write the figures folder"}}}}}},
                    {{"deltas", Json::array({"Done."})}}}),
       {{"approval", "permissions"}, {"grantRoot", "$cwd/figures"}, {"delayMs", 5}},
       [](TurnContext& c, const TurnCase& tc) {
         const Chat chat = start(c, tc, "permissions");
         const OrderedJson asked = wait_for(c.h, chat.thread, "item/permissions/requestApproval");
         ASSERT_TRUE(asked.contains("id")) << asked.dump();
         // Refers into asked and is handed back unchanged in the answer, so exactly what was asked
         // for is granted, and only for this turn.
         const OrderedJson& permissions = asked["params"]["permissions"];
         const OrderedJson& entries = permissions["fileSystem"]["entries"];
         ASSERT_TRUE(entries.is_array() && entries.size() == 1) << asked.dump();
         EXPECT_EQ(entries[0]["access"], "write");
         // The model asks for "figures"; the request must name it as an absolute path inside the
         // workspace.
         EXPECT_EQ(entries[0]["path"]["path"], (chat.workspace / "figures").native());
         c.h.t.ok("codex_respond", {{"id", asked["id"]}, {"result", {{"permissions", Json(permissions)}, {"scope", "turn"}}}});
         EXPECT_EQ(completed(c.h, chat.thread)["status"], "completed");
         expect_settled(c.h, chat);
       }},
  };
}

// Turns the table into one script with an entry for each case, in table order: the tag under match
// and the model's steps under steps.
Json model_script(const std::vector<TurnCase>& cases) {
  Json turns = Json::array();
  for (const TurnCase& c : cases) turns.push_back({{"match", c.match}, {"steps", c.model}});
  return {{"turns", turns}};
}

// Works on a copy of each fake turn and sets match beside its own members, so {"fail": ...,
// "delayMs": 5} also gets "match": "[model-error]". The table itself stays unchanged.
Json fake_script(const std::vector<TurnCase>& cases) {
  Json turns = Json::array();
  for (const TurnCase& c : cases) {
    Json turn = c.fake;
    turn["match"] = c.match;
    turns.push_back(turn);
  }
  return {{"scriptedTurns", turns}};
}

// A failed ASSERT inside a check leaves only that check, so the cases after it still run; the
// trace names the case in each failure. The case is passed to its own check because start() needs
// its tag.
void run_turn_contract(TurnContext& context, const std::vector<TurnCase>& cases) {
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(context, c);
  }
}

}  // namespace lumora::testing
