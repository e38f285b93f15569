/*
 * Gathers what the set-up panel shows and passes sign-in and sign-out on to the agent. The version
 * comes from a separate short run of the executable, while account and models are asked of the
 * shared connection, which is started if needed. Any step that returns an error fails the whole
 * status, so the page never gets a partial one.
 */
#include "core/agent/status.h"

#include "core/agent/executable.h"
#include "core/agent/start.h"
#include "core/agent/texts.h"
#include "core/base/text.h"
#include "core/process/process.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::agent {

Result<OrderedJson> codex_status(const Backend& backend) {
  auto program = executable(backend);
  if (!program.ok()) return fail(program.error());

  const AgentSettings config = settings(backend);
  process::RunOptions options;
  options.argv = {*program, "--version"};
  if (!config.extra_env.empty()) options.env = child_environment(config);
  // A program that never answers leaves an empty version, not a hung panel.
  options.timeout = config.version_timeout;
  options.shutdown = &backend.shutdown_signal();
  // Keeps at most 65,536 bytes, so a program that prints without end cannot fill the memory.
  options.max_output_bytes = 1 << 16;
  auto run = process::run(options);
  if (!run.ok()) return fail(run.error());
  // Bytes that are not UTF-8 are replaced rather than refused, and trimming removes the line break
  // after the version.
  const std::string version(trim(utf8_lossy(run->out)));

  auto agent = connection(backend);
  if (!agent.ok()) return fail(agent.error());
  Json account_params;
  account_params["refreshToken"] = false;
  auto account = call(**agent, "account/read", std::move(account_params));
  if (!account.ok()) return fail(account.error());
  auto models = call(**agent, "model/list", Json::object());
  if (!models.ok()) return fail(models.error());

  // The agent's answers go to the page as they came; our members in name order.
  OrderedJson status = OrderedJson::object();
  status["account"] = std::move(*account);
  status["binary"] = *program;
  status["models"] = std::move(*models);
  status["testedVersion"] = std::string(kTestedVersion);
  status["version"] = version;
  return status;
}

// Both sign-ins use the same request and differ only in its `type`.
Result<OrderedJson> codex_account(const Backend& backend, std::string_view action) {
  // Connected before the action is looked at, as every agent command is.
  auto agent = connection(backend);
  if (!agent.ok()) return fail(agent.error());
  Json params = Json::object();
  if (action == "login") {
    params["type"] = "chatgpt";
    return call(**agent, "account/login/start", std::move(params));
  }
  if (action == "device") {
    params["type"] = "chatgptDeviceCode";
    return call(**agent, "account/login/start", std::move(params));
  }
  if (action == "logout") return call(**agent, "account/logout", std::move(params));
  // Reached with nothing sent to the agent, though it may have been started above.
  return fail(std::string(kUnknownAccountAction));
}

}  // namespace lumora::agent
