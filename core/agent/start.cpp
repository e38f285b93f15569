/*
 * Hands out the one shared agent connection, spawning and greeting a process when none is stored.
 * A start runs in a fixed order: spawn, stream tasks, handshake, publication. Two locks divide the
 * work: one spans the whole start, the other guards only the stored pointer.
 */
#include "core/agent/start.h"

#include <mutex>

#include "core/agent/executable.h"
#include "core/agent/reader.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/runtime/worker_pool.h"

namespace lumora::agent {
namespace {

Json initialize_params() {
  Json client;
  client["name"] = std::string(kClientName);
  client["title"] = std::string(kClientTitle);
  client["version"] = std::string(kClientVersion);
  Json params;
  params["capabilities"] = Json::object();
  params["clientInfo"] = std::move(client);
  return params;
}

// Everything after the spawn; any failure here stops the process, so a
// start that fails never leaves an agent running unowned.
Status greet(Connection& connection) {
  // The agent must have answered "initialize" before it is told "initialized". The second message
  // carries no id, so no reply is awaited.
  auto initialized = call(connection, "initialize", initialize_params());
  if (!initialized.ok()) return fail(initialized.error());
  Json notification;
  notification["method"] = "initialized";
  return write(connection, notification);
}

}  // namespace

// Returns a shared copy, which stays valid for the caller even if shutdown empties the stored
// pointer meanwhile.
std::shared_ptr<Connection> current_connection(const Backend& backend) {
  AgentState& agent = state(backend);
  std::lock_guard lock(agent.connection_mutex);
  return agent.connection;
}

Result<std::shared_ptr<Connection>> connection(const Backend& backend) {
  AgentState& agent = state(backend);
  // A second caller waits here and then finds the connection stored by the first, instead of
  // spawning another process.
  std::lock_guard start(agent.start_lock);
  if (auto running = current_connection(backend)) return running;

  auto program = executable(backend);
  if (!program.ok()) return fail(program.error());
  const AgentSettings config = settings(backend);
  process::SpawnOptions options;
  options.argv = {*program, "app-server", "--listen", "stdio://"};
  if (!config.extra_env.empty()) options.env = child_environment(config);
  auto child = process::spawn(options);
  if (!child.ok()) return fail(std::string(kCannotStart) + child.error());

  auto started = std::make_shared<Connection>();
  started->shutdown = &backend.shutdown_signal();
  started->request_timeout.store(config.request_timeout, std::memory_order_relaxed);
  started->stdin_fd = std::move(child->stdin_fd);
  // The streams are taken out before the child itself is moved into the connection; each then
  // belongs to the task that reads it.
  process::UniqueFd output = std::move(child->stdout_fd);
  process::UniqueFd errors = std::move(child->stderr_fd);
  started->child = std::move(*child);

  {
    // The reader has to be submitted before the greeting, whose reply arrives on the output it
    // reads.
    auto tasks = agent.tasks.lock();
    if (!tasks.ok()) {
      (void)stop(*started);
      return fail(tasks.error());
    }
    (*tasks)->push_back(task_pool().submit([output = std::move(output), started, backend]() mutable {
      read_stream(std::move(output), std::move(started), std::move(backend));
    }));
    (*tasks)->push_back(
        task_pool().submit([errors = std::move(errors)]() mutable { drain_errors(std::move(errors)); }));
  }

  if (auto greeted = greet(*started); !greeted.ok()) {
    (void)stop(*started);
    return fail(greeted.error());
  }
  {
    // Stored only after the handshake, so current_connection never hands out an agent that has not
    // been greeted.
    std::lock_guard lock(agent.connection_mutex);
    agent.connection = started;
  }
  return started;
}

}  // namespace lumora::agent
