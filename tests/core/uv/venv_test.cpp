// A project's .venv through the project service: made by our fake uv, which
// runs the machine's real Debian Python (python3 -m venv), then checked,
// refused while the project is locked, and given a pip shim that no folder
// name can turn into a command.
#include "core/uv/venv.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/process/process.h"
#include "core/projects/registry.h"
#include "core/projects/unlocked.h"
#include "tests/core/uv/uv_fixture.h"
#include "tests/support/project_fixture.h"

namespace lumora::uv {
namespace {

namespace fs = std::filesystem;

// Drives the project service's two venv operations against a sandboxed project and checks the
// answers, the files on disk and the log the fake uv leaves. Each VenvProject registers a project
// and steers the fake through environment variables. Those belong to the whole process, so two
// fixtures must not be alive at once; tests that need several give each its own block. Tests that
// build a real environment first skip unless the system Python can import both ensurepip and venv.
bool have_debian_venv() {
  process::RunOptions options;
  options.argv = {"/usr/bin/python3", "-c", "import ensurepip, venv"};
  auto run = process::run(options);
  return run.ok() && run->success();
}

struct VenvProject : testing::UvFixture {
  fs::path root;
  std::string id;
  // Only the path is set here. The file appears once the fake runs, so tests read its existence as
  // "uv was started".
  fs::path log = t.sandbox.path("uv.log");

  explicit VenvProject(std::string_view folder = "paper") {
    root = t.sandbox.make_dir(folder);
    id = projects::project_register(t.backend, root).value().id;
    // The user's uv, in ~/.local/bin where the lookup finds it.
    const fs::path uv = t.home() / ".local/bin/uv";
    fs::create_directories(uv.parent_path());
    fs::copy_file(testing::fake_uv(), uv);
    ::setenv("FAKE_UV_LOG", log.c_str(), 1);
  }
  // Tests set FAKE_UV_VENV themselves, but it is cleared here so that a "fail" or "hang" cannot
  // reach the next fixture, even when an ASSERT leaves the test early. PATH needs no such care, as
  // the next UvFixture sets it again.
  ~VenvProject() {
    ::unsetenv("FAKE_UV_LOG");
    ::unsetenv("FAKE_UV_VENV");
  }
  dispatch::Answer service(const std::string& operation) {
    return call("project_service", Json{{"projectId", id}, {"operation", operation}, {"args", Json::object()}});
  }
  fs::path venv() const { return root / ".venv"; }
  // One run of the fake logs two lines, the command and then a detail such as its working
  // directory, so a size of 2 means one run. The lines are copied because split_lines gives views
  // into the local text.
  std::vector<std::string> uv_calls() const {
    std::vector<std::string> out;
    const std::string text = lumora::testing::read_file(log);
    for (std::string_view line : split_lines(text)) out.emplace_back(line);
    return out;
  }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed run is
// recorded and the caller still gets a string, empty if the process could not be run at all.
// Trimming drops the newline that print adds.
std::string run_text(std::vector<std::string> argv, const fs::path& cwd) {
  process::RunOptions options;
  options.argv = std::move(argv);
  options.cwd = cwd;
  auto run = process::run(options);
  EXPECT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
  return run.ok() ? std::string(trim(run->out)) : std::string();
}

TEST(ProjectVenv, RealPythonEnvironmentMadeOnceAndReported) {
  if (!have_debian_venv()) GTEST_SKIP() << "Debian's python3-venv is not installed";
  VenvProject p;
  auto none = p.service("project_venv_status");
  ASSERT_TRUE(none.ok) << none.error.dump();
  // Having no environment is a successful answer with a null value, not an error.
  EXPECT_EQ(none.value, nullptr);

  auto made = p.service("setup_project_venv");
  ASSERT_TRUE(made.ok) << made.error.dump();
  const std::string venv = p.venv().native();
  // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON objects
  // might let pass.
  EXPECT_EQ(made.value.dump(), OrderedJson({{"created", true}, {"python_path", venv + "/bin/python"}, {"venv_path", venv}}).dump());
  EXPECT_EQ(p.uv_calls(), (std::vector<std::string>{"uv venv --seed " + venv, "cwd=" + p.root.native()}));
  // The interpreter is the environment's own, with its own pip.
  EXPECT_EQ(run_text({venv + "/bin/python", "-c", "import sys; print(sys.prefix)"}, p.root), venv);
  EXPECT_TRUE(fs::is_regular_file(p.venv() / "bin/pip"));
  EXPECT_NE(lumora::testing::read_file(p.venv() / "bin/pip").find("python"), std::string::npos);  // pip's own, no shim

  // A second setup finds it: no uv run, nothing created.
  auto again = p.service("setup_project_venv");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["created"], false);
  // Still the two lines of the first run.
  EXPECT_EQ(p.uv_calls().size(), 2u);
  auto status = p.service("project_venv_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value.dump(),
            OrderedJson({{"created", false}, {"python_path", venv + "/bin/python"}, {"venv_path", venv}}).dump());
}

TEST(ProjectVenv, LockedProjectIsRefusedWhileStatusAnswers) {
  VenvProject p;
  // Held until the test ends. Declared after p, it is released before p's backend is destroyed.
  projects::Lease turn = projects::take_lease(p.t.backend, p.id, "agent turn");
  auto refused = p.service("setup_project_venv");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, std::string(projects::kProjectLocked));
  EXPECT_FALSE(fs::exists(p.venv()));
  EXPECT_FALSE(fs::exists(p.log));  // uv never ran
  auto status = p.service("project_venv_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, nullptr);
}

// ensurepip fails, so pip becomes the shim; the project's folder name holds
// every character a shell would act on inside double quotes, and so does
// the folder of uv.
TEST(ProjectVenv, PipShimQuotesWhatAShellWouldRun) {
  if (!have_debian_venv()) GTEST_SKIP() << "Debian's python3-venv is not installed";
  VenvProject p("a\"$(touch x)\"b`touch y`'q'\\");
  const fs::path odd_bin = p.t.sandbox.make_dir("bin \"$(touch z)\"'");
  fs::copy_file(testing::fake_uv(), odd_bin / "uv");
  ::setenv("PATH", (odd_bin.native() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("FAKE_UV_VENV", "no-ensurepip", 1);

  auto made = p.service("setup_project_venv");
  ASSERT_TRUE(made.ok) << made.error.dump();
  EXPECT_EQ(made.value["created"], true);
  const fs::path pip = p.venv() / "bin/pip";
  // The shim must name the uv from PATH, though the fixture also put one in ~/.local/bin: PATH
  // wins.
  EXPECT_EQ(lumora::testing::read_file(pip), pip_shim_text(p.venv().native(), (odd_bin / "uv").native()));
  struct stat info {};
  // lstat does not follow links, so a pip that is a symbolic link would fail the next check.
  ASSERT_EQ(::lstat(pip.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // Runs from the sandbox root, where a command smuggled in by a name would leave its file.
  EXPECT_EQ(run_text({pip.native(), "install", "--dry-run", "it's \"x\""}, p.t.sandbox.root()), "fake uv pip");
  const auto calls = p.uv_calls();
  ASSERT_GE(calls.size(), 2u);
  // The argument keeps its space and both kinds of quotes, as "$@" passes each one on whole.
  EXPECT_EQ(calls[calls.size() - 2], "uv pip install --dry-run it's \"x\"");
  EXPECT_EQ(calls.back(), "VIRTUAL_ENV=" + p.venv().native());
  for (const char* made_by_shell : {"x", "y", "z"}) {
    EXPECT_FALSE(fs::exists(p.t.sandbox.path(made_by_shell))) << made_by_shell;
    // The project folder is checked too, since uv venv ran with it as its working directory.
    EXPECT_FALSE(fs::exists(p.root / made_by_shell)) << made_by_shell;
  }
}

TEST(ProjectVenv, ShimTextAndSearchPath) {
  EXPECT_EQ(pip_shim_text("/p/.venv", "/usr/bin/uv"),
            "#!/bin/sh\nVIRTUAL_ENV='/p/.venv' exec '/usr/bin/uv' pip \"$@\"\n");
  // A single quote cannot be escaped inside single quotes, so the string is closed, \' is added
  // and the string is opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(pip_shim_text("/p/it's/.venv", "uv"), "#!/bin/sh\nVIRTUAL_ENV='/p/it'\\''s/.venv' exec 'uv' pip \"$@\"\n");
  EXPECT_EQ(path_with_venv("/p/.venv", "/usr/bin:/bin"), "/p/.venv/bin:/usr/bin:/bin");
  EXPECT_EQ(path_with_venv("/p/.venv", ""), "/p/.venv/bin:");  // no PATH of ours
}

TEST(ProjectVenv, BrokenEnvironmentsAndFailingUv) {
  {
    VenvProject p;
    // With a plain file in the folder's place, setup names the interpreter it misses and status
    // answers null.
    std::ofstream(p.venv()) << "not a folder";
    auto setup = p.service("setup_project_venv");
    ASSERT_FALSE(setup.ok);
    EXPECT_EQ(setup.error, std::string(kMissingPython) + p.venv().native() + "/bin/python");
    EXPECT_EQ(p.service("project_venv_status").value, nullptr);
  }
  {
    VenvProject p;
    ::setenv("FAKE_UV_VENV", "fail", 1);
    auto setup = p.service("setup_project_venv");
    ASSERT_FALSE(setup.ok);
    // The fake's error output follows the prefix untrimmed, newline included.
    EXPECT_EQ(setup.error, std::string(kUvVenvFailed) + "boom\n");
  }
  {
    VenvProject p;
    // Leaves no uv in ~/.local/bin or on the fixture's PATH, so the error ends in the system's
    // text for a missing file.
    fs::remove(p.t.home() / ".local/bin/uv");
    auto setup = p.service("setup_project_venv");
    ASSERT_FALSE(setup.ok);
    EXPECT_EQ(setup.error, std::string(kFailedToCreateVenv) + lumora::testing::os_text(std::errc::no_such_file_or_directory));
  }
  {
    // A python that is a link to an interpreter counts.
    VenvProject p;
    fs::create_directories(p.venv() / "bin");
    fs::create_symlink("/usr/bin/python3", p.venv() / "bin/python");
    auto status = p.service("project_venv_status");
    ASSERT_TRUE(status.ok);
    // The link's own path is reported, not the interpreter it points to.
    EXPECT_EQ(status.value["python_path"], (p.venv() / "bin/python").native());
    fs::remove(p.venv() / "bin/python");
    // The link exists but its target doesn't, and status treats that as no environment.
    fs::create_symlink("/nowhere/python", p.venv() / "bin/python");
    EXPECT_EQ(p.service("project_venv_status").value, nullptr);
  }
  {
    // A well-formed id that was never registered.
    VenvProject p;
    auto unknown = p.call("project_service", Json{{"projectId", "0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111"},
                                                  {"operation", "setup_project_venv"},
                                                  {"args", Json::object()}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "Unknown project");
  }
}

TEST(ProjectVenv, QuittingStopsAHungUv) {
  VenvProject p;
  ::setenv("FAKE_UV_VENV", "hang", 1);
  // Written by the setup thread and read only after the join, so it needs no lock.
  std::optional<dispatch::Answer> answer;
  std::thread setup([&] { answer = p.service("setup_project_venv"); });
  // Waits up to 5 seconds (500 times 10 ms) for the log, so that shutdown meets a running uv and
  // not a setup that has yet to start it.
  for (int i = 0; i < 500 && !fs::exists(p.log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  p.t.backend.shutdown();
  setup.join();
  // The time covers both the shutdown and the return of the setup call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(answer && !answer->ok);
  EXPECT_EQ(answer->error, std::string(kShuttingDown));
}

}  // namespace
}  // namespace lumora::uv
