#include "tests/core/agent/contract.h"

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/texts.h"

namespace lumora::testing {

namespace fs = std::filesystem;

namespace {

// An error reply reaches the page as the compact text of the agent's error
// object; the page shows its message.
void expect_error_object(const std::string& text) {
  auto error = Json::parse(text, nullptr, false);
  ASSERT_TRUE(error.is_object()) << text;
  EXPECT_TRUE(error["code"].is_number_integer()) << text;
  EXPECT_TRUE(error["message"].is_string()) << text;
}

}  // namespace

std::vector<ContractCase> agent_contract(const fs::path& binary) {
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
         EXPECT_TRUE(account.contains("account")) << account.dump();
         EXPECT_TRUE(account["requiresOpenaiAuth"].is_boolean()) << account.dump();
         const OrderedJson& models = status["models"]["data"];
         ASSERT_TRUE(models.is_array()) << status["models"].dump();
         ASSERT_FALSE(models.empty());
         for (const auto& model : models) EXPECT_TRUE(model["id"].is_string()) << model.dump();
         std::vector<std::string> order;
         for (const auto& item : status.items()) order.push_back(item.key());
         EXPECT_EQ(order, (std::vector<std::string>{"account", "binary", "models", "version"}));
       }},
      {"logout answers an object",
       [](AgentHarness& h) { EXPECT_TRUE(h.t.ok("codex_account", {{"action", "logout"}}).is_object()); }},
      {"an unknown account action is ours to refuse",
       [](AgentHarness& h) {
         EXPECT_EQ(h.t.error("codex_account", {{"action", "Login"}}), agent::kUnknownAccountAction);
       }},
      {"a method the agent does not know is an error object",
       [](AgentHarness& h) {
         auto connection = agent::connection(h.t.backend);
         ASSERT_TRUE(connection.ok()) << connection.error();
         auto answer = agent::call(**connection, "lumora/noSuchMethod", Json::object());
         ASSERT_FALSE(answer.ok());
         expect_error_object(answer.error());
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
         params["config"] = {{"sandbox_workspace_write.exclude_slash_tmp", false},
                             {"sandbox_workspace_write.exclude_tmpdir_env_var", false},
                             {"sandbox_workspace_write.network_access", false},
                             {"sandbox_workspace_write.writable_roots", Json::array()}};
         auto started = agent::call(**connection, "thread/start", params);
         ASSERT_TRUE(started.ok()) << started.error();
         ASSERT_TRUE((*started)["thread"]["id"].is_string()) << started->dump();
         *thread_id = (*started)["thread"]["id"].get<std::string>();
       }},
      {"sessions list the thread's chat",
       [thread_id, project_id](AgentHarness& h) {
         ASSERT_FALSE(thread_id->empty());
         *project_id = h.register_project();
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
         ASSERT_TRUE(eventually([&] { return announced("turn/completed").has_value(); }, std::chrono::seconds(30)));
         EXPECT_EQ((*announced("turn/completed")).value("status", ""), "interrupted");
         // Nothing runs any more: a second interrupt is refused with an error object.
         auto again = agent::call(**connection, "turn/interrupt", {{"threadId", *thread_id}, {"turnId", turn_id}});
         ASSERT_FALSE(again.ok());
         expect_error_object(again.error());
       }},
      {"thread read answers the thread, or an error object the page shows",
       [thread_id, project_id](AgentHarness& h) {
         auto answer =
             h.t.invoke("codex_thread", {{"projectId", *project_id}, {"threadId", *thread_id}, {"action", "read"}});
         if (answer.ok) {
           ASSERT_TRUE(answer.value["thread"].is_object()) << answer.value.dump();
           EXPECT_EQ(answer.value["thread"]["id"], *thread_id);
         } else {
           expect_error_object(answer.error.get<std::string>());
         }
       }},
      {"thread archive succeeds and ends the session",
       [thread_id, project_id](AgentHarness& h) {
         h.t.ok("codex_thread", {{"projectId", *project_id}, {"threadId", *thread_id}, {"action", "archive"}});
         EXPECT_TRUE(h.t.ok("codex_sessions", {{"projectId", *project_id}}).empty());
       }},
  };
}

}  // namespace lumora::testing
