/*
 * Drives the backend through its public handle: opening it on three folders, counting running
 * operations, shutting down, and holding per-type state, event sinks and hooks. Each test builds
 * its own sandbox, so the data folder it claims is contested only where a test means it to be. The
 * lifecycle ties the parts together: enter hands out guards that raise the active count, shutdown
 * raises a signal and waits for that count to reach zero, and only then do the shutdown steps run.
 * Tests that watch this wait run shutdown on a second thread while the first holds the guards.
 */
#include "core/backend.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/backend_inner.h"
#include "tests/support/sandbox.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using namespace std::chrono_literals;

// The three folders are fixed names under the sandbox, so a second call on the same box competes
// for the same data folder and succeeds only after the earlier backend has shut down.
Backend make(const Sandbox& box, EventSink sink = {}) {
  auto backend = Backend::open(BackendConfig{box.path("data"), box.path("home"), box.path("temp")}, std::move(sink));
  EXPECT_TRUE(backend.ok()) << backend.error();
  return std::move(backend).value();
}

TEST(BackendConstruction, RelativePathCreatesNothing) {
  // Each round makes one of the three paths relative and leaves the other two absolute: round 1,
  // for example, passes a relative home between good data and temp paths.
  for (int relative = 0; relative < 3; ++relative) {
    Sandbox box;
    fs::path paths[3] = {box.path("data"), box.path("home"), box.path("temp")};
    paths[relative] = fs::path("relative") / "dir";
    auto backend = Backend::open(BackendConfig{paths[0], paths[1], paths[2]}, {});
    ASSERT_FALSE(backend.ok());
    EXPECT_EQ(backend.error(), kPathsMustBeAbsolute);
    // In round 2 only temp is wrong, so an empty root shows that all three paths are checked
    // before the first folder is created.
    EXPECT_TRUE(fs::is_empty(box.root())) << "case " << relative;
    EXPECT_FALSE(fs::exists("relative")) << "a relative path must never be created under the working folder";
  }
}

TEST(BackendConstruction, CreatesDataAndTempButNeverHome) {
  Sandbox box;
  // Data exists beforehand, so open must accept a folder that is already there, while temp is left
  // for open to create.
  box.make_dir("data");
  Backend backend = make(box);
  EXPECT_TRUE(fs::is_directory(box.path("temp")));
  EXPECT_FALSE(fs::exists(box.path("home")));
  backend.shutdown();
}

TEST(BackendConstruction, UncreatableDataDirIsTheSystemError) {
  Sandbox box;
  // A regular file stands where a parent folder is needed, so creating data/sub fails with the
  // system's not-a-directory error, whose text must come through unchanged.
  box.write_file("data", "a file, not a folder");
  auto backend = Backend::open(BackendConfig{box.path("data") / "sub", box.path("home"), box.path("temp")}, {});
  ASSERT_FALSE(backend.ok());
  EXPECT_EQ(backend.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(BackendDataFolder, OneBackendOwnsADataFolderUntilItsShutdownEnds) {
  Sandbox box;
  Backend first = make(box);
  const std::string in_use = std::string(kDataFolderInUse) + box.path("data").native();
  // Another backend of this process, and another process: both refused,
  // naming the folder.
  auto second = Backend::open(BackendConfig{box.path("data"), box.path("home"), box.path("temp")}, {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), in_use);
  EXPECT_EQ(second.error_kind(), ErrorCode::locked);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, 0 meaning refused with the expected message. It
  // leaves with _exit so that neither destructors nor exit handlers of the copied test process run
  // a second time.
  if (child == 0) {
    auto other = Backend::open(BackendConfig{box.path("data"), box.path("home"), box.path("temp")}, {});
    ::_exit(!other.ok() && other.error() == in_use ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first; a child ended
  // by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process must be refused too";

  // Another data folder is no conflict; after shutdown the folder is free.
  Sandbox elsewhere;
  Backend unrelated = make(elsewhere);
  first.shutdown();
  // The first handle is still in scope here, so it is shutdown, not the handle's destruction, that
  // frees the folder.
  Backend next = make(box);
  next.shutdown();
  unrelated.shutdown();
}

std::size_t active(const Backend& backend) { return backend.lifecycle().active; }

TEST(BackendLifecycle, ShutdownRefusesNewWorkWaitsForRunningWorkAndRunsOnce) {
  Sandbox box;
  Backend backend = make(box);
  auto first = backend.enter();
  auto second = backend.enter();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(active(backend), 2u);

  // Shutdown blocks until both guards are gone, so it needs its own thread; called on this one, it
  // would wait for guards that only this thread can release.
  auto shutdown = std::async(std::launch::async, [&] { backend.shutdown(); });
  // Shutdown has begun once the signal is raised; the running operations still count.
  ASSERT_TRUE(backend.shutdown_signal().wait_for(10s));
  auto refused = backend.enter();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kShuttingDown);
  EXPECT_EQ(refused.error_kind(), ErrorCode::shutting_down);
  EXPECT_EQ(active(backend), 2u) << "a refused enter must count nothing";

  // A second shutdown waits for the first instead of repeating it.
  auto again = std::async(std::launch::async, [&] { backend.shutdown(); });
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout) << "shutdown must wait for running operations";

  { auto done = std::move(first).value(); }
  // Moving the guard into an inner block destroys it at the closing brace, so the count drops from
  // 2 to 1 and shutdown must go on waiting for the second guard.
  EXPECT_EQ(active(backend), 1u);
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);
  { auto done = std::move(second).value(); }
  EXPECT_EQ(shutdown.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(backend.lifecycle().shut_down);
  EXPECT_EQ(backend.enter().error(), kShuttingDown);
}

TEST(BackendLifecycle, PoisonedLifecycleRefusesEnterButGuardsStillCountDown) {
  Sandbox box;
  Backend backend = make(box);
  auto guard = backend.enter();
  ASSERT_TRUE(guard.ok());
  // Poisoning is reached through the inner object while one guard is alive, so the count must
  // still go from 1 to 0 when that guard ends, although new entries are refused.
  backend_inner(backend).lifecycle.poison();
  auto refused = backend.enter();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), runtime::kPoisonedLock);
  { auto done = std::move(guard).value(); }
  EXPECT_EQ(active(backend), 0u);
}

// Without a default constructor, a Counter can only be built from the arguments given to
// install_state, and its value tells which install took effect.
struct Counter {
  explicit Counter(int start) : value(start) {}
  int value;
};

TEST(BackendState, EachSubsystemInstallsItsStateOnce) {
  Sandbox box;
  Backend backend = make(box);
  // The two lookups differ on a missing type: find_state answers null, while state throws.
  EXPECT_EQ(backend.find_state<Counter>(), nullptr);
  EXPECT_THROW(backend.state<Counter>(), std::logic_error) << "a subsystem that was never installed";

  Counter& installed = backend.install_state<Counter>(5);
  EXPECT_EQ(&backend.state<Counter>(), &installed);
  Counter& again = backend.install_state<Counter>(9);
  EXPECT_EQ(&again, &installed) << "a second install keeps the first state";
  EXPECT_EQ(again.value, 5);

  Backend copy = backend;
  copy.state<Counter>().value = 6;
  EXPECT_EQ(backend.state<Counter>().value, 6) << "every copy of the handle shares the state";
  backend.shutdown();
}

// Steps run once every operation has ended, the last installed first; a step
// that fails does not stop the others; a second shutdown runs none.
TEST(BackendShutdown, StepsRunAfterOperationsInReverseInstallOrder) {
  Sandbox box;
  Backend backend = make(box);
  std::vector<std::string> ran;
  std::mutex mutex;
  // The name is captured by value because the parameter is gone by the time the step runs. Steps
  // run on the shutdown thread, so the shared list is guarded by the mutex, and a step run too
  // early records a suffix that breaks the final comparison.
  auto step = [&](std::string name) {
    return [&, name](const Backend& b) {
      std::lock_guard lock(mutex);
      ran.push_back(name + (b.lifecycle().active == 0 ? "" : " (operations still running)"));
    };
  };
  backend.add_shutdown_step("projects", step("projects"));
  backend.add_shutdown_step("latex", step("old latex"));
  backend.add_shutdown_step("agent", [](const Backend&) { throw std::runtime_error("agent would not stop"); });
  backend.add_shutdown_step("latex", step("latex"));  // replaces, keeps its place
  backend.add_shutdown_step("history", step("history"));

  auto guard = backend.enter();
  ASSERT_TRUE(guard.ok());
  auto shutdown = std::async(std::launch::async, [&] { backend.shutdown(); });
  ASSERT_TRUE(backend.shutdown_signal().wait_for(10s));
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty()) << "no step runs while an operation holds a guard";
  }
  { auto done = std::move(guard).value(); }
  ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
  // Installed order is projects, latex, agent, history, so the reverse is history, latex, agent,
  // projects. The agent step throws before recording anything, which leaves three names, and the
  // replaced "old latex" must not appear. The list is read without the mutex because the shutdown
  // thread has finished.
  EXPECT_EQ(ran, (std::vector<std::string>{"history", "latex", "projects"}));
  EXPECT_TRUE(backend.lifecycle().shut_down);
  backend.shutdown();
  EXPECT_EQ(ran.size(), 3u) << "a second shutdown repeats nothing";
}

TEST(BackendEvents, TheBackendsSinkGetsEveryEventAsEmitted) {
  Sandbox box;
  auto log = std::make_shared<testing::EventLog>();
  Backend backend = make(box, log->sink());
  backend.events().emit(BackendEvent{"first", OrderedJson{{"z", 1}, {"a", 2}}, false});
  // The event kind carries the name and the window flag, and with() adds the payload, so the
  // result must arrive just like an event built field by field.
  backend.events().emit(EventKind{"second", true}.with(OrderedJson("line")));
  auto events = log->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "first");
  EXPECT_EQ(events[0].payload.dump(), R"({"z":1,"a":2})") << "a payload keeps its key order";
  EXPECT_FALSE(events[0].needs_window);
  EXPECT_EQ(events[1].name, "second");
  EXPECT_EQ(events[1].payload.dump(), R"("line")");
  EXPECT_TRUE(events[1].needs_window);
}

// Hooks are looked up by their type, so this record exists only to give the test a type of its
// own.
struct Greeter {
  std::string greeting;
};

TEST(BackendHooks, AddedUnderANameReplacedUnderTheSameReadInOrder) {
  Sandbox box;
  Backend backend = make(box);
  EXPECT_TRUE(backend.hooks<Greeter>().empty());
  EXPECT_EQ(backend.hook<Greeter>().greeting, "") << "nobody added one: an empty record";
  backend.add_hook("first", Greeter{"hello"});
  backend.add_hook("second", Greeter{"hi"});
  backend.add_hook("first", Greeter{"good day"});
  // After first, second and first again, the list is first with "good day", then second with "hi".
  // The single read goes by position, so it gives "hi" even though "good day" was written later.
  const auto added = backend.hooks<Greeter>();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].first, "first");
  EXPECT_EQ(added[0].second.greeting, "good day") << "a name given again keeps its place";
  EXPECT_EQ(added[1].first, "second");
  EXPECT_EQ(backend.hook<Greeter>().greeting, "hi") << "the single read is the last added";
  backend.shutdown();
}

TEST(BackendDirectories, WithoutAHostTheCreationsErrorIsTheAnswer) {
  Sandbox box;
  Backend backend = make(box);
  box.write_file("blocker", "file");
  // The parent is a regular file, so creation cannot succeed, and with no preparer hook added the
  // system error is returned as it is.
  auto refused = backend.prepare_directory(box.path("blocker/sub"), box.root());
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::not_a_directory).message());
  backend.shutdown();
}

TEST(BackendDirectories, PrepareAsksTheHostOnlyWhenCreationFails) {
  Sandbox box;
  // The preparer holds a reference to this counter, so it is declared before the backend that
  // stores the hook and outlives it.
  std::atomic<int> asked{0};
  DirectoryPreparer preparer{[&](const fs::path&, const fs::path&) -> Status {
    ++asked;
    return fail("Failed to create: denied");
  }};
  Backend backend = make(box);
  backend.add_hook("host", preparer);
  // An existing folder and a nested path with a missing parent both succeed without help, so the
  // counter stays at 0 until the blocked path raises it to 1.
  EXPECT_TRUE(backend.prepare_directory(box.make_dir("exists"), box.root()).ok());
  EXPECT_TRUE(backend.prepare_directory(box.path("new/nested"), box.root()).ok());
  EXPECT_EQ(asked, 0);
  box.write_file("blocker", "file");
  auto refused = backend.prepare_directory(box.path("blocker/sub"), box.root());
  EXPECT_EQ(refused.error(), "Failed to create: denied") << "the preparer's answer is the result";
  EXPECT_EQ(asked, 1);
  backend.shutdown();
}

}  // namespace
}  // namespace lumora
