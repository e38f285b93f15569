// The agent's part of the backend shutdown: running turns interrupted, the
// process group killed, every chat settled, the background tasks awaited.
#include "core/agent/shutdown.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/agent/start.h"
#include "core/agent/state.h"
#include "core/backend_inner.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connection whose input is a pipe the test reads, so that what shutdown
// writes is seen whole even though the agent would be killed right after.
struct PipedConnection {
  // Shared ownership lets the test hand the same connection to the agent's state and still look at
  // it through this struct.
  std::shared_ptr<agent::Connection> connection = std::make_shared<agent::Connection>();
  process::UniqueFd read_end;

  // Makes a connection with no process behind it: fds[1], the writing end, becomes the agent's
  // input, and fds[0] stays here for reading. The connection keeps a plain pointer to the
  // backend's shutdown signal, so the backend has to outlive it.
  explicit PipedConnection(const Backend& backend) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    connection->stdin_fd.reset(fds[1]);
    connection->shutdown = &backend.shutdown_signal();
  }
  // Asks the kernel how many bytes wait in the pipe without taking them, so it can be called in
  // the middle of a shutdown and drain() still finds everything.
  std::size_t unread() const {
    int available = 0;
    ::ioctl(read_end.get(), FIONREAD, &available);
    return static_cast<std::size_t>(available);
  }
  // Reads exactly the number of bytes already waiting. An empty pipe gives an empty string without
  // a read, which would block while the writing end is open.
  std::string drain() {
    std::string out(unread(), '\0');
    if (!out.empty()) {
      EXPECT_EQ(::read(read_end.get(), out.data(), out.size()), ssize_t(out.size()));
    }
    return out;
  }
};

TEST(AgentShutdown, CancelsThenInterruptsEveryRunningTurn) {
  AgentHarness h;
  const std::string project = h.register_project();
  // Only thr-1 gets a chat. thr-x has a running turn but no session, which is the second path
  // checked below.
  h.write_sessions(Json::array({{{"projectId", project}, {"id", "thr-1"}, {"title", "One"}}}));
  PipedConnection piped(h.t.backend);
  *piped.connection->active_turns.lock_ignoring_poison() = {{"thr-1", "turn-9"}, {"thr-x", "turn-x"}};
  {
    auto& agent = agent::state(h.t.backend);
    // The lock covers only the swap and ends with this block, before shutdown is called.
    std::lock_guard lock(agent.connection_mutex);
    agent.connection = piped.connection;
  }
  std::vector<std::string> cancels;
  agent::ProposalLinks links = agent::default_links();
  links.cancel_thread = [&](const Backend&, const std::string& p, const std::string& thread) {
    // The byte count is taken at the moment of the call, so "0 bytes sent" proves that the cancel
    // came before the first interrupt was written.
    cancels.push_back(p + " " + thread + " with " + std::to_string(piped.unread()) + " bytes sent");
    return Status{};
  };
  agent::set_links(h.t.backend, links);

  h.t.backend.shutdown();
  // The ids start at 1 because this connection never went through a handshake; on a started agent
  // the first request after it has id 2.
  EXPECT_EQ(piped.drain(), R"({"id":1,"method":"turn/interrupt","params":{"threadId":"thr-1","turnId":"turn-9"}})"
                           "\n"
                           R"({"id":2,"method":"turn/interrupt","params":{"threadId":"thr-x","turnId":"turn-x"}})"
                           "\n");
  EXPECT_EQ(cancels, std::vector<std::string>{project + " thr-1 with 0 bytes sent"})
      << "a thread with a chat is cancelled before its interrupt; one without only interrupted";
  EXPECT_FALSE(agent::current_connection(h.t.backend));
}

TEST(AgentShutdown, KillsTheGroupSettlesEveryChatAndAwaitsTheTasks) {
  AgentHarness h;
  const std::string project = h.register_project();
  // thr-idle never has a running turn. It is there to show that shutdown settles chats by their
  // session and not only by active turns.
  h.write_sessions(Json::array({{{"projectId", project}, {"id", "thr-1"}, {"title", "One"}},
                                {{"projectId", project}, {"id", "thr-idle"}, {"title", "Two"}}}));
  // The fake agent writes its own process id and its helper's into these files, and the test reads
  // them back as numbers.
  const fs::path pid_file = h.t.sandbox.path("agent/pid");
  const fs::path helper_file = h.t.sandbox.path("agent/helper");
  // A running turn whose interrupt goes unanswered.
  h.use_fake({{"pidFile", pid_file.native()},
              {"startup", Json::array({{{"spawnGrandchild", helper_file.native()}},
                                       {{"send", {{"method", "turn/started"}, {"params", {{"threadId", "thr-1"}, {"turn", {{"id", "turn-9"}}}}}}}}})},
              {"on", Json::array({{{"method", "turn/interrupt"}, {"actions", Json::array()}}})}});
  // The link is also called from the connection's reader, so the list needs a mutex, and both are
  // held by shared pointers that the link's copies keep alive.
  auto calls = std::make_shared<std::vector<std::string>>();
  auto calls_mutex = std::make_shared<std::mutex>();
  agent::ProposalLinks links = agent::default_links();
  links.finish_thread = [calls, calls_mutex](const Backend&, const std::string& p, const std::string& thread, bool interrupted) {
    std::lock_guard lock(*calls_mutex);
    calls->push_back("finish_thread " + p + " " + thread + (interrupted ? " interrupted" : ""));
    return Status{};
  };
  agent::set_links(h.t.backend, links);

  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok()) << connection.error();
  // The turn counts as running only once its turn/started message was read. Shutting down earlier
  // would find nothing to interrupt, and the test would not cover the unanswered case.
  ASSERT_TRUE(eventually([&] { return (*connection)->active_turns.lock_ignoring_poison()->size() == 1; }));
  int pid = 0, helper = 0;
  std::ifstream(pid_file) >> pid;
  std::ifstream(helper_file) >> helper;
  // Drops the test's own share of the connection, so that it does not keep the connection alive
  // through the shutdown.
  connection->reset();

  const auto started = std::chrono::steady_clock::now();
  h.t.backend.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "an unanswered interrupt must not hold the exit";
  EXPECT_FALSE(process_alive(pid)) << "reaped before shutdown returns";
  // The helper was killed with the group; its end is only delivered asynchronously.
  EXPECT_TRUE(eventually([&] { return !process_alive(helper); })) << "everything in the agent's group goes with it";
  EXPECT_FALSE(agent::current_connection(h.t.backend));
  EXPECT_TRUE(agent::state(h.t.backend).tasks.lock_ignoring_poison()->empty()) << "background tasks were awaited";
  std::lock_guard lock(*calls_mutex);
  // Shutdown and the reader's end of stream each settle both chats.
  EXPECT_EQ(std::count(calls->begin(), calls->end(), "finish_thread " + project + " thr-1 interrupted"), 2);
  EXPECT_EQ(std::count(calls->begin(), calls->end(), "finish_thread " + project + " thr-idle interrupted"), 2);
}

TEST(AgentShutdown, WithoutAnAgentItOnlyAwaitsEarlierTasks) {
  AgentHarness h;
  // The scripted method makes the fake agent exit with status 0, so the agent is gone before
  // shutdown begins.
  h.use_fake({{"on", Json::array({{{"method", "test/exit"}, {"actions", Json::array({{{"exit", 0}}})}}})}});
  auto connection = agent::connection(h.t.backend);
  ASSERT_TRUE(connection.ok());
  (void)agent::call(**connection, "test/exit", Json::object());
  ASSERT_TRUE(eventually([&] { return !agent::current_connection(h.t.backend); }));
  // The tasks of the ended connection stay in the list after they have nothing left to do;
  // shutdown is what empties it.
  EXPECT_EQ(agent::state(h.t.backend).tasks.lock_ignoring_poison()->size(), 2u);
  h.t.backend.shutdown();
  EXPECT_TRUE(agent::state(h.t.backend).tasks.lock_ignoring_poison()->empty());
  // A fake program is still configured, yet the command is refused instead of starting a new
  // agent.
  EXPECT_EQ(h.t.error("codex_status"), kShuttingDown);
}

}  // namespace
}  // namespace lumora::testing
