// Asking the login shell for programs: which lines of its answer count, what
// text reaches it, and the search's order (PATH, folders, then the shell).
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/process/login_shell.h"
#include "tests/support/sandbox.h"

namespace lumora::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks how programs are found by asking a login shell, and how that step fits behind PATH and
// fixed folders. Small scripts written into a sandbox play the shell: they record their arguments
// and print chosen lines, so both the command sent and the reading of the answer can be compared.
// One test also runs the real /bin/sh to prove that the generated command works. The last test
// follows find_program through its three sources in order.
fs::path make_program(const testing::Sandbox& sandbox, std::string_view relative, std::string_view text,
                      bool executable = true) {
  const fs::path path = sandbox.write_file(relative, text);
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

// Each pass searches again from the start of the text, so root must not contain "@" itself or the
// loop would never end.
std::string replaced(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root.native());
  return text;
}

struct ShellCase {
  const char* name;
  std::string prints;  // the stand-in shell's own lines ("@" is the sandbox); it records its arguments first
  std::vector<std::string_view> names;
  ShellAnswer answer;
  std::map<std::string, std::string> expected;  // name -> path ("@" is the sandbox)
  std::string arguments;                        // what the shell got, "|"-separated; "" when not run
};

TEST(LoginShellPrograms, OnlyAbsoluteLinesNamingAnAskedProgramCount) {
  // The command expected when several names are asked at once. Its final exit 0 keeps an absent
  // last name from making the whole shell run look failed.
  const std::string loop = "for p in tool other absent; do command -v \"$p\"; done; exit 0";
  // In the first case relative/tool is not absolute, /not/there/tool does not exist and bin/other
  // was not asked for. That leaves old/tool and bin/tool; the later one wins, and the spaces
  // around it are trimmed. The two data/tool cases differ in the answer kind: any_entry takes the
  // file without execute permission, executable_file drops it.
  const ShellCase cases[] = {
      {"one name: the last line naming it wins over a profile's chatter",
       "echo Welcome\necho @/old/tool\necho '  @/bin/tool  '\necho relative/tool\necho /not/there/tool\necho @/bin/other\n",
       {"tool"}, ShellAnswer::any_entry, {{"tool", "@/bin/tool"}}, "-l|-c|command -v tool|"},
      {"several names in one shell", "echo @/bin/tool\necho @/bin/other\n", {"tool", "other", "absent"},
       ShellAnswer::any_entry, {{"tool", "@/bin/tool"}, {"other", "@/bin/other"}}, "-l|-c|" + loop + "|"},
      {"an entry that cannot run, where any entry counts", "echo @/data/tool\n", {"tool"}, ShellAnswer::any_entry,
       {{"tool", "@/data/tool"}}, "-l|-c|command -v tool|"},
      {"an entry that cannot run, where only programs count", "echo @/data/tool\necho @/bin/other\n",
       {"tool", "other"}, ShellAnswer::executable_file, {{"other", "@/bin/other"}}, "-l|-c|for p in tool other; do command -v \"$p\"; done; exit 0|"},
      {"a shell that fails after answering", "echo @/bin/tool\nexit 3\n", {"tool"}, ShellAnswer::any_entry,
       {{"tool", "@/bin/tool"}}, "-l|-c|command -v tool|"},
      {"names that are not plain never reach the shell", "echo @/bin/tool\n", {"tool; rm -rf x", "$(tool)", ""},
       ShellAnswer::any_entry, {}, ""},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox for each case, so an arguments file from an earlier case cannot pass for one
    // from this run.
    testing::Sandbox sandbox;
    make_program(sandbox, "bin/tool", "#!/bin/sh\n");
    make_program(sandbox, "bin/other", "#!/bin/sh\n");
    make_program(sandbox, "old/tool", "#!/bin/sh\n");
    make_program(sandbox, "data/tool", "not a program", false);
    const fs::path args = sandbox.path("arguments");
    // The script writes each argument followed by "|" before printing the case's lines, so the
    // arguments are recorded even when the case ends with a failing exit.
    const fs::path shell =
        make_program(sandbox, "shell", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args.native() + "'\n" + replaced(c.prints, sandbox.root()));

    const auto found = login_shell_programs(ShellQuery{shell}, c.names, c.answer);
    ASSERT_TRUE(found.ok()) << found.error();
    std::map<std::string, std::string> got;
    for (const auto& [name, path] : *found) got.emplace(name, path.native());
    std::map<std::string, std::string> expected;
    for (const auto& [name, path] : c.expected) expected.emplace(name, replaced(path, sandbox.root()));
    EXPECT_EQ(got, expected);
    // The file appears only if the shell ran, so a failed read becomes the empty string that a
    // case expects when no name may reach the shell.
    const auto recorded = read_whole_file(args);
    EXPECT_EQ(recorded.ok() ? *recorded : std::string(), c.arguments);
  }
}

TEST(LoginShellPrograms, TheRealShellAnswersAndAStuckOneIsCutShort) {
  testing::Sandbox sandbox;
  const fs::path tool = make_program(sandbox, "bin/tool", "#!/bin/sh\n");
  // The real shell as the judge of the script's text, on a PATH of ours.
  ShellQuery real{"/bin/sh", {"-c"}, 10s, std::vector<std::string>{"PATH=" + sandbox.path("bin").native()}};
  // PATH holds only the sandbox's bin folder, so even sh, which is certainly installed, is left
  // out of the answer along with absent.
  const auto found = login_shell_programs(real, {"tool", "absent", "sh"}, ShellAnswer::executable_file);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, (ProgramPaths{{"tool", tool}}));

  // With exec the sleep replaces the script, so stopping the process stops the sleep and leaves no
  // child behind.
  const fs::path stuck = make_program(sandbox, "stuck", "#!/bin/sh\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  const auto nothing = login_shell_programs(ShellQuery{.shell = stuck, .flags = {"-l", "-c"}, .timeout = 300ms}, {"tool"}, ShellAnswer::any_entry);
  // Running out of time is not an error: the result is valid and empty.
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_TRUE(nothing->empty());
  // The bound is generous for a slow machine, yet well below the 30 seconds of sleep, so passing
  // proves the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A shell that cannot be started is an error, unlike one that starts and gives no answer.
  EXPECT_FALSE(login_shell_programs(ShellQuery{sandbox.path("no-such-shell")}, {"tool"}, ShellAnswer::any_entry).ok());
}

TEST(FindProgram, PathThenFoldersThenTheLoginShell) {
  testing::Sandbox sandbox;
  // The name a exists on the path and in the fixed folder, so the result shows that the path is
  // searched first.
  const fs::path in_path = make_program(sandbox, "path/a", "#!/bin/sh\n");
  make_program(sandbox, "fixed/a", "");
  const fs::path fixed_b = make_program(sandbox, "fixed/b", "", false);  // any entry counts in a folder
  const fs::path shell_c = make_program(sandbox, "elsewhere/c", "#!/bin/sh\n");
  // This shell prints the path of c whatever it is asked. For d that answer names a different
  // program, so it is ignored and nothing is found.
  const fs::path shell = make_program(sandbox, "shell", "#!/bin/sh\necho '" + shell_c.native() + "'\n");
  const ProgramSearch search{sandbox.path("path").native(), {sandbox.path("none"), sandbox.path("fixed")},
                             ShellQuery{shell}};
  EXPECT_EQ(find_program("a", search), in_path);
  EXPECT_EQ(find_program("b", search), fixed_b);
  EXPECT_EQ(find_program("c", search), shell_c);
  EXPECT_EQ(find_program("d", search), std::nullopt);
  // The same search without the shell no longer finds c, which proves that the earlier hit came
  // from the shell and not from a folder.
  ProgramSearch no_shell = search;
  no_shell.login_shell.reset();
  EXPECT_EQ(find_program("c", no_shell), std::nullopt);
}

}  // namespace
}  // namespace lumora::process
