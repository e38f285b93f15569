// Finding the agent: the saved path, PATH, the login shell, the fixed
// places, and the setting's check.
#include "core/agent/executable.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/agent/texts.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a file in the sandbox and sets its mode outright, so the umask has no say in whether it
// can be executed. Pass false for a file that has the right name but cannot be run.
fs::path write_program(AgentHarness& h, const std::string& relative, const std::string& body, bool executable = true) {
  const fs::path file = h.t.sandbox.write_file(relative, body);
  ::chmod(file.c_str(), executable ? 0755 : 0644);
  return file;
}

// Starts from the harness's quiet settings, lets the test change the source it is about, and
// stores the result on the backend before asking, because `executable` takes no settings itself.
Result<std::string> lookup(AgentHarness& h, const std::function<void(agent::AgentSettings&)>& change) {
  agent::AgentSettings settings = h.quiet_settings();
  change(settings);
  agent::configure(h.t.backend, settings);
  return agent::executable(h.t.backend);
}

TEST(AgentExecutable, TheSavedPathWinsTrimmedAndUnchecked) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;  // empty: the automatic lookup runs
  };
  // A saved path is returned without looking at the disk. Content that is blank after trimming, or
  // holds a byte such as 0xff that UTF-8 does not allow, counts as no saved path.
  const std::vector<Case> cases = {
      {"blanks and a line break around it", "  /opt/agent/codex \n", "/opt/agent/codex"},
      {"a path that does not exist is still taken", "/no/such/codex", "/no/such/codex"},
      {"only white space", " \n\t ", ""},
      {"empty", "", ""},
      {"not UTF-8", "/opt/\xff/codex", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness h;
    h.t.sandbox.write_file("data/codex-path.txt", c.content);
    auto found = agent::executable(h.t.backend);
    if (c.expected.empty()) {
      // Nothing else can be found in a fresh harness, so this error is the sign that the automatic
      // lookup ran.
      EXPECT_EQ(found.error(), agent::kNotFound);
    } else {
      EXPECT_EQ(found.value(), c.expected);
    }
  }
}

TEST(AgentExecutable, PathFindsTheFirstExecutableCodex) {
  AgentHarness h;
  write_program(h, "first/codex", "not a program", false);
  h.t.sandbox.make_dir("second/codex");  // a folder is no program
  const fs::path wanted = write_program(h, "third/codex", "#!/bin/sh\n");
  // Just as valid as the third one; finding it instead would mean the order of PATH is not kept.
  write_program(h, "fourth/codex", "#!/bin/sh\n");
  auto found = lookup(h, [&](agent::AgentSettings& s) {
    // The double colon adds an empty entry. The search passes a relative folder, the empty entry,
    // a file without the executable bit and a folder named codex before it reaches the third
    // program.
    s.path_value = "relative/dir::" + h.t.sandbox.path("first").native() + ":" + h.t.sandbox.path("second").native() +
                   ":" + h.t.sandbox.path("third").native() + ":" + h.t.sandbox.path("fourth").native();
  });
  EXPECT_EQ(found.value(), wanted.native());
}

TEST(AgentExecutable, TheLoginShellsLastAbsoluteExistingLineCounts) {
  AgentHarness h;
  const fs::path agent = write_program(h, "user/bin/codex", "#!/bin/sh\n");
  const fs::path args = h.t.sandbox.path("shell-args");
  // The script records its arguments, then prints five lines. Read from the end, the blank line,
  // the relative path and the missing file drop out, which leaves the agent's path; the greeting
  // before it does not matter.
  const fs::path shell = write_program(
      h, "login-shell",
      "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args.native() + "'\necho 'Welcome back'\necho '" + agent.native() +
          "'\necho '/not/there/codex'\necho 'relative/codex'\necho '  '\n");
  auto found = lookup(h, [&](agent::AgentSettings& s) { s.login_shell = shell.native(); });
  EXPECT_EQ(found.value(), agent.native());
  // printf repeats its format for each argument, so the bars show that the shell got three
  // separate arguments, with the lookup command as one of them.
  EXPECT_EQ(read_file(args), "-l|-c|command -v codex|");
}

TEST(AgentExecutable, AShellThatFailsOrHangsIsSkipped) {
  AgentHarness h;
  const fs::path fixed = write_program(h, "fixed/codex", "not even a program", false);
  // It prints a path that is absolute and exists, so /bin/sh would be the answer if the exit
  // status were ignored.
  const fs::path failing = write_program(h, "failing-shell", "#!/bin/sh\necho /bin/sh\nexit 1\n");
  // With exec the shell becomes the sleep itself, so no child process is left behind when it is
  // stopped.
  const fs::path hanging = write_program(h, "hanging-shell", "#!/bin/sh\nexec sleep 30\n");
  for (const fs::path& shell : {failing, hanging}) {
    SCOPED_TRACE(shell.filename().native());
    const auto started = std::chrono::steady_clock::now();
    auto found = lookup(h, [&](agent::AgentSettings& s) {
      s.login_shell = shell.native();
      s.shell_timeout = 300ms;
      s.fixed_candidates = std::vector<fs::path>{h.t.sandbox.path("missing/codex"), fixed};
    });
    EXPECT_EQ(found.value(), fixed.native()) << "a fixed place only needs an entry";
    // Five seconds leaves a slow machine ample room over the 300 ms timeout, yet is far below the
    // 30 seconds the hanging shell would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(AgentExecutable, NothingFoundSaysHowToInstall) {
  AgentHarness h;
  EXPECT_EQ(agent::executable(h.t.backend).error(), agent::kNotFound);
}

TEST(AgentExecutable, TheFixedPlacesIncludeNpmsPrefixAndTheUsersFolders) {
  AgentHarness h;
  ::setenv("npm_config_prefix", "/opt/npm-prefix", 1);
  // The variable belongs to the whole process, so it is set just for this call and removed before
  // the checks.
  const auto candidates = agent::platform_candidates(h.t.home(), h.quiet_settings());
  ::unsetenv("npm_config_prefix");
  const auto has = [&](const fs::path& path) {
    return std::find(candidates.begin(), candidates.end(), path) != candidates.end();
  };
  EXPECT_TRUE(has("/opt/npm-prefix/bin/codex"));
  EXPECT_TRUE(has(h.t.home() / ".local/bin/codex"));
  EXPECT_TRUE(has(h.t.home() / ".npm-global/bin/codex"));
  // Places that belong to macOS must not turn up in this list.
  for (const fs::path& candidate : candidates) {
    EXPECT_EQ(candidate.native().find("/Applications"), std::string::npos) << candidate;
    EXPECT_EQ(candidate.native().find("homebrew"), std::string::npos) << candidate;
  }
}

TEST(AgentExecutable, TheSettingTakesOnlyAProgramByItsFullPath) {
  AgentHarness h;
  const fs::path program = write_program(h, "tools/codex", "#!/bin/sh\n");
  const fs::path plain = write_program(h, "tools/readme", "text", false);
  const fs::path link = h.t.sandbox.path("tools/codex-link");
  fs::create_symlink(program, link);
  struct Case {
    std::string path;
    bool ok;
  };
  // A relative path is refused even where such a file exists in the sandbox, as are a missing
  // file, a folder and a file without the executable bit. A link to a program passes, and so does
  // a path with blanks around it.
  const std::vector<Case> cases = {
      {"codex", false},
      {"tools/codex", false},
      {h.t.sandbox.path("tools/missing").native(), false},
      {h.t.sandbox.path("tools").native(), false},
      {plain.native(), false},
      {program.native(), true},
      {" " + program.native() + "\n", true},
      {link.native(), true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Written anew for each case, so a refusal can be shown to leave the old setting alone and a
    // success to replace it.
    h.t.sandbox.write_file("data/codex-path.txt", "previous");
    auto answer = h.t.invoke("codex_set_path", {{"path", c.path}});
    if (c.ok) {
      EXPECT_TRUE(answer.ok && answer.value.is_null());
      // The blank and line break are stored too; they are trimmed when the path is read.
      EXPECT_EQ(read_file(h.t.sandbox.path("data/codex-path.txt")), c.path) << "written as given";
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, agent::kInvalidPath);
      EXPECT_EQ(read_file(h.t.sandbox.path("data/codex-path.txt")), "previous");
    }
  }
  // The empty path turns the automatic lookup back on.
  EXPECT_EQ(agent::executable(h.t.backend).error(), agent::kNotFound);
}

}  // namespace
}  // namespace lumora::testing
