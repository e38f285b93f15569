// The project service router: which rule an operation name reaches, which
// rules look the project up, the argument checks, and the service lock.
#include "core/services/router.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/fifo_lock.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "tests/support/sandbox.h"

namespace lumora::services {
namespace {

// This id is never registered, so an operation that looks the project up answers kUnknownProject
// for it, while one that skips the lookup answers something else.
constexpr const char* kUnregistered = "0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111";

// Gives each test a backend of its own with one registered project, whose id comes from the answer
// of the register command. Tests go through the "project_service" command, so the dispatch layer
// is exercised along with the router.
class Router : public ::testing::Test {
 protected:
  Router() {
    root = t.sandbox.make_dir("project");
    id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  }
  dispatch::Answer call(const std::string& project, const std::string& operation, Json args = Json::object()) {
    return t.invoke("project_service", Json{{"projectId", project}, {"operation", operation}, {"args", std::move(args)}});
  }
  // For calls that must be refused. A call that succeeds records a failure and yields "", so the
  // caller's comparison fails too and the text of a missing error is never read. EXPECT is needed
  // here because ASSERT can't be used in a function that returns a value.
  std::string error(const std::string& project, const std::string& operation, Json args = Json::object()) {
    auto answer = call(project, operation, std::move(args));
    EXPECT_FALSE(answer.ok) << operation << " answered " << answer.value.dump();
    return answer.ok ? std::string() : answer.error.get<std::string>();
  }

  // Declared before root and id because the constructor body needs the sandbox and the backend
  // ready to fill them.
  testing::TestBackend t;
  std::filesystem::path root;
  std::string id;
};

// The pointers are borrowed: strings built at run time must outlive the table that refers to them.
struct RouteCase {
  const char* operation;
  const char* unknown_project;  // the answer for a project that is not registered
  const char* known_project;    // the answer for the registered project (empty args); null: it succeeds with null
};

// Rules 1-6 look the project up only where they need it; the locked stage
// always does, so an unknown name on an unknown project names the project.
TEST_F(Router, NamesReachTheirRules) {
  // Named strings keep the text alive for the c_str() pointers in the table below.
  const std::string unknown(projects::kUnknownProject);
  const std::string unsupported(kUnsupportedProjectService);
  // A .venv without Python: the environment operations answer without running uv.
  t.sandbox.write_file("project/.venv", "");
  // The message names the resolved path, so the expected text is built from the canonical root.
  // Otherwise a sandbox below a symbolic link would give a different string.
  const std::string no_python = "Project .venv is missing Python at " + (std::filesystem::canonical(root) / ".venv/bin/python").native();
  // The near misses mark the edges of matching. "proposal" lacks the underscore and is
  // unsupported, while "proposal_" already belongs to the family with nothing after the prefix.
  // "Compile_latex" shows that case matters. "proposal_compile" and "visual_" give the same answer
  // for both projects, which shows that neither looks the project up first.
  const RouteCase cases[] = {
      {"proposal", unknown.c_str(), unsupported.c_str()},
      {"proposal_", unknown.c_str(), "Missing proposalId"},
      {"proposal_compile", "Missing proposalId", "Missing proposalId"},
      {"proposal_apply", unknown.c_str(), "Missing proposalId"},
      {"visual_", "Review is no longer pending", "Review is no longer pending"},
      {"visua", unknown.c_str(), unsupported.c_str()},
      {"optimize_pdf", unknown.c_str(), "Missing PDF data"},
      {"compile_latex", unknown.c_str(), "Missing mainFile"},
      {"load_existing_pdf", unknown.c_str(), "Missing mainFile"},
      {"review_refresh", unknown.c_str(), "No such file or directory"},
      {"history_", unknown.c_str(), "Unsupported history operation"},
      {"setup_project_venv", unknown.c_str(), no_python.c_str()},
      {"project_venv_status", unknown.c_str(), nullptr},
      {"synctex_view", unknown.c_str(), "Missing mainFile"},
      {"synctex_edit", unknown.c_str(), "Missing page"},
      {"Compile_latex", unknown.c_str(), unsupported.c_str()},
      {"", unknown.c_str(), unsupported.c_str()},
  };
  // Each name is tried on both projects with empty args. An unknown-project answer in the first
  // call, paired with an argument error in the second, proves that the lookup precedes the
  // argument check.
  for (const RouteCase& c : cases) {
    EXPECT_EQ(error(kUnregistered, c.operation), c.unknown_project) << c.operation;
    if (c.known_project) {
      EXPECT_EQ(error(id, c.operation), c.known_project) << c.operation;
    } else {
      const dispatch::Answer answer = call(id, c.operation);
      EXPECT_TRUE(answer.ok && answer.value.is_null()) << c.operation << ": " << answer.error.dump();
    }
  }
}

// The listed file is the one just written to disk, so the preview reads the registered root.
TEST_F(Router, ProjectPreviewGoesToTheProjectFiles) {
  t.sandbox.write_file("project/main.tex", "\\documentclass{article}");
  auto preview = call(id, "project_preview");
  ASSERT_TRUE(preview.ok) << preview.error.dump();
  EXPECT_EQ(preview.value["texFiles"].dump(), R"(["main.tex"])");
  EXPECT_EQ(error(kUnregistered, "project_preview"), projects::kUnknownProject);
}

// A value of the wrong type reads as a missing one: mainFile as the number 5, or args as an array,
// both give "Missing mainFile".
TEST_F(Router, CompileArgumentsAreChecked) {
  EXPECT_EQ(error(id, "compile_latex", Json{{"mainFile", 5}}), "Missing mainFile");
  EXPECT_EQ(error(id, "compile_latex", Json::array({"main.tex"})), "Missing mainFile");
  // A string of the right type is then checked as a path; leaving the project with ".." is refused
  // for its form.
  EXPECT_EQ(error(id, "compile_latex", Json{{"mainFile", "../main.tex"}}), projects::kExpectedRelativePath);
  EXPECT_EQ(error(id, "optimize_pdf", Json{{"pdfBase64", 5}}), "Missing PDF data");
  // Nothing has been built in this project, and that is a null answer here, not an error.
  auto none = call(id, "load_existing_pdf", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(none.ok) << none.error.dump();
  EXPECT_TRUE(none.value.is_null());
}

// Shared by both synctex tests; only the view test has rows with an empty expected text.
struct ArgsCase {
  const char* name;
  Json args;
  std::string expected;  // error text; "" means the search ran and answered null
};

// Rows that break two arguments at once fix the order. With filePath absent and mainFile "/abs",
// the answer is "Missing filePath", so both names must be present before the form of either path
// is judged.
TEST_F(Router, SynctexViewChecksItsArgumentsInOrder) {
  const Json base = {{"mainFile", "main.tex"}, {"filePath", "main.tex"}, {"line", 3}, {"sourceLine", "x"},
                     {"pdfRevision", "abc"}};
  // Takes args by value, so base stays intact for the next row. Calls can be nested to break two
  // keys in one row.
  auto change = [](Json args, const std::string& key, Json value) {
    if (value.is_discarded())
      args.erase(key);
    else
      args[key] = std::move(value);
    return args;
  };
  auto with = [&](const std::string& key, Json value) { return change(base, key, std::move(value)); };
  // A marker for "remove this key". Being discarded, it can't be confused with null or another
  // value that a row might want to pass.
  const Json drop = Json(Json::value_t::discarded);
  // The accepted lines run from 1 to 4294967295, the largest unsigned 32-bit number: 0 and
  // 4294967296 fall just outside and are refused. An absent, fractional or text line gets the same
  // message as one out of range.
  const ArgsCase cases[] = {
      {"no mainFile", with("mainFile", drop), "Missing mainFile"},
      {"no filePath and bad mainFile", change(with("filePath", drop), "mainFile", "/abs"), "Missing filePath"},
      {"bad mainFile before bad filePath", change(with("mainFile", "a:b"), "filePath", "../x"),
       std::string(projects::kExpectedRelativePath)},
      {"bad filePath", with("filePath", "../x"), std::string(projects::kExpectedRelativePath)},
      {"line 0", with("line", 0), "Invalid source line"},
      {"negative line", with("line", -1), "Invalid source line"},
      {"fractional line", with("line", 1.5), "Invalid source line"},
      {"line too large", with("line", 4294967296ull), "Invalid source line"},
      {"line as text", with("line", "3"), "Invalid source line"},
      {"no line", with("line", drop), "Invalid source line"},
      {"no sourceLine", with("sourceLine", drop), "Missing sourceLine"},
      {"no pdfRevision", with("pdfRevision", drop), "Missing pdfRevision"},
      {"largest line", with("line", 4294967295ull), ""},
      {"all given", base, ""},
  };
  for (const ArgsCase& c : cases) {
    auto answer = call(id, "synctex_view", c.args);
    if (c.expected.empty()) {
      ASSERT_TRUE(answer.ok) << c.name << ": " << answer.error.dump();
      EXPECT_TRUE(answer.value.is_null()) << c.name;
    } else {
      ASSERT_FALSE(answer.ok) << c.name;
      EXPECT_EQ(answer.error, c.expected) << c.name;
    }
  }
}

// "No build found for this project" marks the rows whose arguments all passed. Page must be a
// whole number that isn't negative, while x and y may be whole, fractional or negative. Page
// 4294967297 is 2^32 + 1 and still passes, so the 32-bit limit on the line in synctex_view doesn't
// apply here.
TEST_F(Router, SynctexEditChecksPageThenXThenY) {
  const ArgsCase cases[] = {
      {"no page", Json{{"x", 1}, {"y", 1}}, "Missing page"},
      {"negative page", Json{{"page", -1}, {"x", 1}, {"y", 1}}, "Missing page"},
      {"fractional page", Json{{"page", 1.5}, {"x", 1}, {"y", 1}}, "Missing page"},
      {"no x", Json{{"page", 1}, {"y", 1}}, "Missing x"},
      {"y as text", Json{{"page", 1}, {"x", 1}, {"y", "1"}}, "Missing y"},
      {"integer x", Json{{"page", 1}, {"x", 72}, {"y", 1.5}}, "No build found for this project"},
      {"page beyond 32 bits", Json{{"page", 4294967297ull}, {"x", -3}, {"y", 0}}, "No build found for this project"},
  };
  for (const ArgsCase& c : cases) EXPECT_EQ(error(id, "synctex_edit", c.args), c.expected) << c.name;
}

// The test thread holds the service lock itself. The load runs on this same thread, so it would
// hang here if it tried to take the lock.
TEST_F(Router, LockedOperationsWaitForTheServiceLockOthersDoNot) {
  runtime::FifoLock& lock = t.backend.service_lock();
  lock.lock();
  // Compiling and loading never take the service lock.
  auto loaded = call(id, "load_existing_pdf", Json{{"mainFile", "main.tex"}});
  EXPECT_TRUE(loaded.ok);

  // Only done is read while the thread runs, so it alone is atomic. The plain string answer is
  // read after join(), which orders the write before the read.
  std::atomic<bool> done{false};
  std::string answer;
  std::thread edit([&] {
    answer = error(id, "synctex_edit", Json{{"page", 1}, {"x", 0}, {"y", 0}});
    done = true;
  });
  // Gives an operation that ignores the lock time to finish and set done. A slow machine can't
  // cause a false failure, since a late thread also leaves done false.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());  // still waiting for the lock
  // Must come before the join, or both threads would wait for each other.
  lock.unlock();
  edit.join();
  EXPECT_EQ(answer, "No build found for this project");
}

// The arguments are valid, so the refusal can only come from the shutdown.
TEST_F(Router, RefusedOnceShutdownBegan) {
  t.backend.shutdown();
  EXPECT_EQ(error(id, "compile_latex", Json{{"mainFile", "main.tex"}}), kShuttingDown);
}

// A subsystem adds its operations to the table; the table decides lookups,
// locks and how failures read.
TEST_F(Router, SubsystemsFillTheTable) {
  // A reference to the backend's own table: handlers added here answer the calls made below.
  OperationTable& table = operations(t.backend);
  std::vector<std::string> seen;
  std::mutex mutex;
  // The mutex guards seen because handlers may run on other threads. The handlers capture these
  // locals by reference, so no call may reach them after the test body ends.
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  };
  // Records before it reads "word", so a call with a bad argument still leaves an entry in seen.
  table.add("echo", OperationPolicy{.lock = dispatch::Lock::none, .project = true, .blocking = false},
            [&](const OperationRequest& r) -> Result<OrderedJson> {
              record(std::string(r.operation) + " " + r.project->name);
              return OrderedJson(r.args.text("word"));
            });
  // With project set to false the handler gets a null r.project, which is why it can answer for an
  // unregistered id.
  table.add_family("proposal_", OperationPolicy{.lock = dispatch::Lock::none, .project = false, .blocking = true},
                   [&](const OperationRequest& r) -> Result<OrderedJson> {
                     record(std::string(r.operation) + (r.project ? " looked up" : " not looked up"));
                     throw std::runtime_error("proposal store unreadable");
                   });
  // Overlaps with "proposal_" on purpose: "proposal_x_apply" matches both prefixes, and the other
  // handler would throw.
  table.add_family("proposal_x_", OperationPolicy{.lock = dispatch::Lock::none, .project = true, .blocking = false},
                   [&](const OperationRequest& r) -> Result<OrderedJson> {
                     record(std::string(r.operation));
                     return OrderedJson(nullptr);
                   });
  table.add("explodes", OperationPolicy{.lock = dispatch::Lock::none, .project = false, .blocking = false},
            [](const OperationRequest&) -> Result<OrderedJson> { throw std::runtime_error("boom"); });

  auto echoed = call(id, "echo", Json{{"word", "hi"}});
  ASSERT_TRUE(echoed.ok) << echoed.error.dump();
  EXPECT_EQ(echoed.value, "hi");
  EXPECT_EQ(error(id, "echo", Json{{"word", 3}}), "Missing word");
  EXPECT_EQ(error(kUnregistered, "echo", Json{{"word", "hi"}}), projects::kUnknownProject)
      << "the lookup comes before the arguments";
  // A blocking family answers a failure with its own text; other work ends
  // the whole task.
  EXPECT_EQ(error(kUnregistered, "proposal_list"), "proposal store unreadable");
  // Thrown from work that isn't blocking, the same kind of exception gets the task-failed prefix
  // before its own text.
  EXPECT_EQ(error(id, "explodes"), std::string(kProjectServiceTaskFailed) + "boom");
  EXPECT_TRUE(call(id, "proposal_x_apply").ok) << "the longest family wins";
  // Two echo entries for three echo calls: the one with word 3 reached the handler before failing,
  // and the one for the unregistered project never did.
  EXPECT_EQ(seen, (std::vector<std::string>{"echo project", "echo project", "proposal_list not looked up",
                                           "proposal_x_apply"}));
  // Exact names and families are listed apart, each sorted. The additions sit among the existing
  // ones, and "proposal_" appears once.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"compile_latex", "echo", "explodes", "load_existing_pdf",
                                                     "optimize_pdf", "project_preview", "project_venv_status",
                                                     "proposal_compile", "review_refresh", "setup_project_venv",
                                                     "synctex_edit", "synctex_view"}));
  EXPECT_EQ(table.families(), (std::vector<std::string>{"history_", "proposal_", "proposal_x_", "visual_"}));
}

// Parks an operation inside its handler while it holds the registry lock, then shows that a
// registration from another thread can't proceed until the handler returns.
TEST_F(Router, RegistryLockedOperationsHoldTheRegistryLock) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  operations(t.backend).add("held",
                            OperationPolicy{.lock = dispatch::Lock::registry, .project = true, .blocking = false},
                            [&](const OperationRequest&) -> Result<OrderedJson> {
                              // A promise can be set only once, so this handler must not run a
                              // second time in the test.
                              entered.set_value();
                              released.wait();
                              return OrderedJson(true);
                            });
  // launch::async forces a real thread; a deferred call wouldn't start until get() and the wait
  // below would never end.
  auto held = std::async(std::launch::async, [&] { return call(id, "held"); });
  // Once the handler has been entered the lock is held. Without this wait the registration could
  // get there first.
  entered.get_future().wait();
  t.sandbox.make_dir("second");
  auto registering = std::async(std::launch::async, [&] {
    return t.invoke("project_register", Json{{"root", t.sandbox.path("second").native()}});
  });
  // EXPECT, not ASSERT: returning before the release would hang, because the futures of std::async
  // wait for their threads when destroyed.
  EXPECT_EQ(registering.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a registration waits for the registry lock";
  release.set_value();
  EXPECT_TRUE(held.get().ok);
  EXPECT_TRUE(registering.get().ok);

  // The poisoned lock refuses the call before the handler is reached, so the promise inside it
  // isn't set again.
  t.backend.registry_lock().poison();
  EXPECT_EQ(error(id, "held"), runtime::kPoisonedLock);
}

TEST(ByteArray, BytesBecomeNumbers) {
  // The explicit length 4 keeps the trailing zero byte, which would otherwise end the literal.
  // Bytes count as unsigned, so \xff gives 255 and not -1.
  EXPECT_EQ(byte_array(std::string("%P\xff\x00", 4)).dump(), "[37,80,255,0]");
  EXPECT_EQ(byte_array("").dump(), "[]");
}

}  // namespace
}  // namespace lumora::services
