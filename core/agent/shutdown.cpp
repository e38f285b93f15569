/*
 * Takes the running agent out of the shared state, interrupts its turns, stops it and then settles
 * the sessions' proposals and reviews. Failures along the way are ignored so that the later steps
 * still run, and the background tasks are awaited last, even when no agent is running.
 */
#include "core/agent/shutdown.h"

#include <future>
#include <map>

#include "core/agent/connection.h"
#include "core/agent/sessions.h"
#include "core/agent/state.h"
#include "core/runtime/worker_pool.h"

namespace lumora::agent {
namespace {

void interrupt_turns(const Backend& backend, const std::shared_ptr<Connection>& connection,
                     const ProposalLinks& link, std::chrono::milliseconds limit) {
  std::map<std::string, std::string> turns;
  // Works on a copy, so the lock is not held during the slow calls below. If locking fails, the
  // copy stays empty and no turn is interrupted.
  if (auto running = connection->active_turns.lock(); running.ok()) turns = **running;
  for (const auto& [thread, turn] : turns) {
    if (auto list = sessions(backend); list.ok()) {
      for (const Session& session : *list) {
        if (session.id != thread) continue;
        (void)link.cancel_thread(backend, session.project_id, thread);
        break;
      }
    }
    Json params;
    params["threadId"] = thread;
    params["turnId"] = turn;
    // The raised signal ends the wait for the answer at once; the limit
    // bounds the write to an agent that no longer reads.
    auto sent = task_pool().submit([connection, params = std::move(params)] {
      (void)call(*connection, "turn/interrupt", params);
    });
    // Giving up here does not cancel the task, which keeps the connection alive through its own
    // shared pointer.
    sent.wait_for(limit);
  }
}

}  // namespace

void shutdown(const Backend& backend) {
  AgentState& agent = state(backend);
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(agent.connection_mutex);
    // Moving leaves the shared pointer empty, so later lookups find no agent while this one is
    // being stopped.
    connection = std::move(agent.connection);
  }
  if (connection) {
    const ProposalLinks link = links(backend);
    interrupt_turns(backend, connection, link, settings(backend).interrupt_timeout);
    (void)stop(*connection);
    if (auto list = sessions(backend); list.ok()) {
      for (const Session& session : *list) {
        (void)link.finish_thread(backend, session.project_id, session.id, true);
        (void)link.finish_review(backend, session.project_id);
      }
    }
    connection.reset();
  }
  std::vector<std::future<void>> tasks;
  tasks.swap(*agent.tasks.lock_ignoring_poison());
  for (auto& task : tasks) {
    try {
      // Rethrows what the task threw; it is swallowed so that the remaining tasks are still
      // awaited.
      task.get();
    } catch (...) {
    }
  }
}

}  // namespace lumora::agent
