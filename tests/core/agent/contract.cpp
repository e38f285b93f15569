/*
 * Builds the ordered table of cases that checks an agent program, partly through the page's
 * commands and partly by direct calls on the agent's connection. The cases are closures sharing
 * two strings: the thread start case stores the thread id, the sessions case stores the project
 * id, and later cases read them. The table therefore has to run from top to bottom on one harness.
 * What later lines depend on is mostly checked with ASSERT, which ends the case, and independent
 * details with EXPECT, which lets it go on.
 */
#include "tests/core/agent/contract.h"

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/texts.h"

namespace lumora::testing {

namespace fs = std::filesystem;

namespace {

// An error reply is an object with a code and a message; the page is shown
// the message alone.
void expect_agent_message(const Error& error) {
  EXPECT_EQ(error.code, ErrorCode::refused) << error.text;
  EXPECT_FALSE(error.text.empty());
  EXPECT_NE(error.text.front(), '{') << "the message, not the object: " << error.text;
}

}  // namespace

// `binary` is compared with the status answer but not set up here, so the caller must already have
// pointed the harness at the same program, spelled the same way.
std::vector<ContractCase> agent_contract(const fs::path& binary) {
  // Both ids live behind shared pointers because the closures run after this function has
  // returned. Capturing copies the pointer, so what one case writes the others see. An empty
  // string means the case that fills it has not succeeded.
  auto thread_id = std::make_shared<std::string>();
  auto project_id = std::make_shared<std::string>();
  return {
      {"status: binary, version, account and models as the page reads them",
       [binary](AgentHarness& h) {
         const OrderedJson status = h.t.ok("codex_status");
         EXPECT_EQ(status["binary"], binary.native());
         ASSERT_TRUE(status["version"].is_string());
         EXPECT_FALSE(status["version"].get<std::string>().empty());
         const OrderedJson& account = status["account"];
         ASSERT_TRUE(account.is_object()) << status.dump();
         // This asks for the key alone, so an inner account that is null passes too.
         EXPECT_TRUE(account.contains("account")) << account.dump();
         EXPECT_TRUE(account["requiresOpenaiAuth"].is_boolean()) << account.dump();
         const OrderedJson& models = status["models"]["data"];
         ASSERT_TRUE(models.is_array()) << status["models"].dump();
         ASSERT_FALSE(models.empty());
         for (const auto& model : models) EXPECT_TRUE(model["id"].is_string()) << model.dump();
         // Comparing the keys as a list checks their order as well as their names, and a sixth key
         // would fail just as a missing one would.
         std::vector<std::string> order;
         for (const auto& item : status.items()) order.push_back(item.key());
         EXPECT_EQ(order, (std::vector<std::string>{"account", "binary", "models", "testedVersion", "version"}));
       }},
      {"logout answers an object",
       [](AgentHarness& h) { EXPECT_TRUE(h.t.ok("codex_account", {{"action", "logout"}}).is_object()); }},
      {"an unknown account action is ours to refuse",
       [](AgentHarness& h) {
         // The whole text is compared with our own constant, so an answer worded by the agent
         // would fail here.
         EXPECT_EQ(h.t.error("codex_account", {{"action", "Login"}}), agent::kUnknownAccountAction);
       }},
      {"a method the agent does not know is an error object",
       [](AgentHarness& h) {
         auto connection = agent::connection(h.t.backend);
         // The call below dereferences twice, first the result and then the pointer in it, so
         // success has to be established before that.
         ASSERT_TRUE(connection.ok()) << connection.error();
         auto answer = agent::call(**connection, "lumora/noSuchMethod", Json::object());
         ASSERT_FALSE(answer.ok());
         // The error is moved out because the helper needs its code as well as its text; `answer`
         // must not be read after this.
         expect_agent_message(std::move(answer).take_error());
       }},
      {"thread start answers thread.id as text",
       [thread_id](AgentHarness& h) {
         auto connection = agent::connection(h.t.backend);
         ASSERT_TRUE(connection.ok()) << connection.error();
         Json params;
         params["approvalPolicy"] = "on-request";
         params["approvalsReviewer"] = "user";
         params["cwd"] = h.t.sandbox.make_dir("workspace").native();
         params["developerInstructions"] = "Keep project edits in this workspace.";
         params["sandbox"] = "workspace-write";
         // The dots are part of the key names: this is one flat object with four keys, not nested
         // tables.
         params["config"] = {{"sandbox_workspace_write.exclude_slash_tmp", false},
                             {"sandbox_workspace_write.exclude_tmpdir_env_var", false},
                             {"sandbox_workspace_write.network_access", false},
                             {"sandbox_workspace_write.writable_roots", Json::array()}};
         auto started = agent::call(**connection, "thread/start", params);
         ASSERT_TRUE(started.ok()) << started.error();
         // The id is stored only if it is text. If this fails, the string stays empty and the
         // later cases that check it stop at their first line.
         ASSERT_TRUE((*started)["thread"]["id"].is_string()) << started->dump();
         *thread_id = (*started)["thread"]["id"].get<std::string>();
       }},
      {"an image named by an unknown member is refused, by its address accepted",
       [thread_id](AgentHarness& h) {
         ASSERT_FALSE(thread_id->empty());
         auto connection = agent::connection(h.t.backend);
         ASSERT_TRUE(connection.ok()) << connection.error();
         Json params;
         // The text item has the same form as in the turn start case further down, which is
         // accepted, so the refusal comes down to the image item.
         params["input"] = Json::array({{{"type", "text"}, {"text", "Look"}},
                                        {{"type", "image"}, {"imageUrl", "data:image/png;base64,AA=="}}});
         params["threadId"] = *thread_id;
         auto refused = agent::call(**connection, "turn/start", params);
         ASSERT_FALSE(refused.ok());
         // The message is matched in full, so the fake has to repeat the real agent's wording, and
         // a reworded message shows up here.
         EXPECT_EQ(refused.error(), "Invalid request: data did not match any variant of untagged enum ImageReference");
       }},
      {"sessions list the thread's chat",
       [thread_id, project_id](AgentHarness& h) {
         ASSERT_FALSE(thread_id->empty());
         *project_id = h.register_project();
         // The thread was opened by a direct call, so this row is what ties it to the project. The
         // archive case later expects the same row to be gone.
         h.write_sessions(Json::array({{{"projectId", *project_id}, {"id", *thread_id}, {"title", "First"}}}));
         const OrderedJson list = h.t.ok("codex_sessions", {{"projectId", *project_id}});
         ASSERT_EQ(list.size(), 1u);
         EXPECT_EQ(list[0]["id"], *thread_id);
         EXPECT_EQ(list[0]["title"], "First");
       }},
      {"turn start answers turn.id as text, and the turn can be interrupted",
       [thread_id](AgentHarness& h) {
         // Accepted without an account; the interrupt ends it before the
         // agent gets far with a model it cannot reach.
         ASSERT_FALSE(thread_id->empty());
         auto connection = agent::connection(h.t.backend);
         ASSERT_TRUE(connection.ok()) << connection.error();
         const std::string workspace = h.t.sandbox.make_dir("workspace").native();
         Json params;
         params["cwd"] = workspace;
         params["input"] = Json::array({{{"type", "text"}, {"text", "Say hi"}}});
         // The sandbox is spelled differently here than in thread start: an object with camel-case
         // names and the type "workspaceWrite", where thread start takes the text
         // "workspace-write" and dotted config keys. The workspace is also listed as a writable
         // root, while thread start sends an empty list.
         params["sandboxPolicy"] = {{"excludeSlashTmp", false},
                                    {"excludeTmpdirEnvVar", false},
                                    {"networkAccess", false},
                                    {"type", "workspaceWrite"},
                                    {"writableRoots", Json::array({workspace})}};
         params["threadId"] = *thread_id;
         auto started = agent::call(**connection, "turn/start", params);
         ASSERT_TRUE(started.ok()) << started.error();
         ASSERT_TRUE((*started)["turn"]["id"].is_string()) << started->dump();
         const std::string turn_id = (*started)["turn"]["id"].get<std::string>();
         // Interruptible once the agent announced the turn as started.
         const auto announced = [&](std::string_view method) {
           for (const OrderedJson& event : h.agent_events()) {
             if (event.value("method", "") != method || !event.contains("params")) continue;
             const OrderedJson& sent = event["params"];
             if (sent.value("threadId", "") == *thread_id && sent.contains("turn") &&
                 sent["turn"].value("id", "") == turn_id)
               return std::optional<OrderedJson>(sent["turn"]);
           }
           return std::optional<OrderedJson>();
         };
         ASSERT_TRUE(eventually([&] { return announced("turn/started").has_value(); }));
         auto interrupted = agent::call(**connection, "turn/interrupt", {{"threadId", *thread_id}, {"turnId", turn_id}});
         ASSERT_TRUE(interrupted.ok()) << interrupted.error();
         EXPECT_TRUE(interrupted->is_object()) << interrupted->dump();
         // The reply to the interrupt is merely an object; the outcome arrives as an event, so the
         // case waits for that before looking at the status.
         ASSERT_TRUE(eventually([&] { return announced("turn/completed").has_value(); }, std::chrono::seconds(30)));
         // A turn that runs to its natural end is announced by the same method, so the status is
         // what proves the interrupt took effect.
         EXPECT_EQ((*announced("turn/completed")).value("status", ""), "interrupted");
         // Nothing runs any more: a second interrupt is refused with an error object.
         auto again = agent::call(**connection, "turn/interrupt", {{"threadId", *thread_id}, {"turnId", turn_id}});
         ASSERT_FALSE(again.ok());
         expect_agent_message(std::move(again).take_error());
       }},
      {"thread read answers the thread and its turns, page by page, with no deprecation notice",
       [thread_id, project_id](AgentHarness& h) {
         // Counted before the read so that notices from earlier cases are not blamed on it. With
         // 12 events before and 14 after, the loop below looks at indexes 12 and 13.
         const std::size_t before = h.agent_events().size();
         const OrderedJson read =
             h.t.ok("codex_thread", {{"projectId", *project_id}, {"threadId", *thread_id}, {"action", "read"}});
         ASSERT_TRUE(read["thread"].is_object()) << read.dump();
         EXPECT_EQ(read["thread"]["id"], *thread_id);
         ASSERT_TRUE(read["thread"]["turns"].is_array()) << read.dump();
         for (const OrderedJson& turn : read["thread"]["turns"]) EXPECT_TRUE(turn["items"].is_array()) << turn.dump();
         const auto events = h.agent_events();
         for (std::size_t i = before; i < events.size(); ++i)
           EXPECT_NE(events[i].value("method", ""), "deprecationNotice") << events[i].dump();
       }},
      {"thread archive succeeds and ends the session",
       [thread_id, project_id](AgentHarness& h) {
         // Keep this case last: it takes away the session that the cases before it work with.
         h.t.ok("codex_thread", {{"projectId", *project_id}, {"threadId", *thread_id}, {"action", "archive"}});
         EXPECT_TRUE(h.t.ok("codex_sessions", {{"projectId", *project_id}}).empty());
       }},
  };
}

}  // namespace lumora::testing
