// The merged search path of the environment report and the small runners on
// top of it: pure pieces as tables, then real shells and programs of ours.
#include "desktop/environment/tool_lookup.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/shutdown_signal.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop::environment {
namespace {

namespace fs = std::filesystem;
using lumora::testing::Sandbox;
using lumora::testing::write_script;

// Both helpers clean up raw program output. A probe line counts as the path when it starts with a
// slash after trimming, so text printed before or after it by a shell profile does no harm.
TEST(ToolLookup, ProbeOutputTakesTheLastPathLine) {
  // The second case has slashes in its greeting ("1/2.") that must not win over the indented path
  // below it. In the third the banner comes last, so the search has to go past it to the earlier
  // line.
  const struct {
    const char* output;
    std::optional<std::string> path;
  } cases[] = {
      {"/usr/bin:/bin", "/usr/bin:/bin"},
      {"Welcome back! Today is 1/2.\nfortune: nothing\n  /opt/a:/usr/bin  \n", "/opt/a:/usr/bin"},
      {"/first:/x\nbanner after\n", "/first:/x"},
      {"no path here\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_probe(c.output), c.path) << c.output;
  // Trimming also removes the carriage return that a CRLF line leaves before the newline.
  EXPECT_EQ(first_line("  v20.11.1 \r\nsecond"), "v20.11.1");
  EXPECT_EQ(first_line(""), "");
  EXPECT_EQ(first_line("only"), "only");
}

// Duplicates are recognised without regard to trailing slashes, but the spelling that came first
// is what ends up in the result.
TEST(ToolLookup, FilterJoinKeepsExistingFoldersOnce) {
  Sandbox sandbox;
  const std::string a = sandbox.make_dir("a").native();
  const std::string b = sandbox.make_dir("b").native();
  const std::string gone = sandbox.path("gone").native();
  // Traced: "a/" is kept as written, "a" repeats it, the empty entry and the missing folder drop
  // out, "b" is kept and "b//" repeats it. That leaves "a/:b".
  EXPECT_EQ(filter_join({a + "/", a, "", b, gone, b + "//"}), a + "/:" + b);
  // A missing first spelling still counts as seen.
  EXPECT_EQ(filter_join({gone + "/", gone, a}), a);
  // A folder with a colon in its name cannot be written in a colon-separated list, where x:y would
  // read as two entries. The whole result is then empty, even though the other folder exists.
  const std::string colon = sandbox.make_dir("x:y").native();
  EXPECT_EQ(filter_join({a, colon}), "");
}

// Versions are compared as numbers, not listed in the order the folder happens to give them. Names
// that are no version still appear, but at the end.
TEST(ToolLookup, NvmVersionsNewestFirstDefaultAliasInFront) {
  Sandbox sandbox;
  const fs::path home = sandbox.make_dir("home");
  const fs::path versions = home / ".nvm/versions/node";
  for (const char* name : {"v18.19.0", "system", "v20.11.1", "v20", "v21.0.0-rc.1"}) fs::create_directories(versions / name);
  // This would sort first if plain files were accepted, so it proves that only folders count.
  std::ofstream(versions / "v99.0.0") << "a file, not a version";
  auto dirs = node_toolchain_bin_dirs(home);
  std::vector<std::string> names;
  // A result has the form versions/NAME/bin, so the name is the last part of its parent.
  for (const fs::path& dir : dirs) names.push_back(dir.parent_path().filename().native());
  EXPECT_EQ(names, (std::vector<std::string>{"v21.0.0-rc.1", "v20.11.1", "v20", "v18.19.0", "system"}));
  EXPECT_EQ(dirs.front().filename(), "bin");

  fs::create_directories(home / ".nvm/alias");
  // The alias holds spaces and a newline to show that it is trimmed. Its folder goes in front of
  // the five installed ones, which makes six.
  std::ofstream(home / ".nvm/alias/default") << " 20\n";
  dirs = node_toolchain_bin_dirs(home);
  ASSERT_EQ(dirs.size(), 6u);
  EXPECT_EQ(dirs.front(), versions / "20" / "bin");  // not checked for existence
  EXPECT_TRUE(node_toolchain_bin_dirs(sandbox.make_dir("empty")).empty());
}

// The fixed positions matter because earlier folders win a lookup. The home folders come before
// /usr/local/bin, and TeX Live is last.
TEST(ToolLookup, WellKnownFoldersEndWithTheNewestTexLive) {
  Sandbox sandbox;
  const fs::path texlive = sandbox.make_dir("texlive");
  // texmf-local sorts after the years by name, so it would be picked if folder names were not
  // checked for being a year. No bin folder is created below 2025, yet the path to it is returned.
  for (const char* year : {"2023", "2025", "texmf-local"}) fs::create_directories(texlive / year);
  const auto dirs = well_known_bin_dirs("/home/ada", texlive, "x86_64");
  ASSERT_EQ(dirs.size(), 12u);
  EXPECT_EQ(dirs[0], "/home/ada/.local/bin");
  EXPECT_EQ(dirs[8], "/home/ada/bin");
  EXPECT_EQ(dirs[10], "/usr/local/bin");
  EXPECT_EQ(dirs[11], texlive / "2025/bin/x86_64-linux");
}

// The machine's own fixed folders that exist, as the search path ends.
std::string system_tail() {
  // Expected paths have to follow the computer running the test, since these folders are kept only
  // where they exist. The colon in front lets a caller append the result directly, and an empty
  // result adds nothing.
  std::string tail;
  for (const char* dir : {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"})
    if (fs::is_directory(dir)) tail += std::string(":") + dir;
  return tail;
}

// The sandbox must stay the first member: the folders below are created from it while the object
// is being built.
struct FakeMachine {
  Sandbox sandbox;
  fs::path home = sandbox.make_dir("home");
  fs::path tools = sandbox.make_dir("tools");
  fs::path own = sandbox.make_dir("own");

  PathInputs inputs(const fs::path& shell) const {
    PathInputs in;
    in.home = home;
    in.shell = shell;
    // The second entry never exists, so each expected path also checks that missing folders of our
    // own PATH are dropped.
    in.process_path = own.native() + ":" + sandbox.path("missing").native();
    in.texlive_root = sandbox.path("texlive");
    in.machine = "x86_64";
    // Short, because the test with the hanging shell has to wait this long before the next try
    // starts.
    in.probe_limit = std::chrono::milliseconds(500);
    return in;
  }
};

TEST(ToolLookup, EffectivePathFromALoginShellWithABanner) {
  FakeMachine m;
  fs::create_directories(m.home / ".local/bin");
  // The output has no final newline, and its last line must still be read. It names our own folder
  // with a trailing slash, so the shell's spelling is the one expected to survive.
  const fs::path shell = write_script(m.sandbox.path("shell"),
                                "echo 'Welcome to the fake machine (see /etc/motd)'\n"
                                "printf '%s' '" + m.tools.native() + ":" + m.own.native() + "/'\n");
  // The order is the shell's folders, then our process PATH, then the usual folders. Here the
  // process PATH adds nothing, because its one existing folder was already named by the shell.
  EXPECT_EQ(compute_effective_path(m.inputs(shell)),
            m.tools.native() + ":" + m.own.native() + "/:" + (m.home / ".local/bin").native() + system_tail());
}

TEST(ToolLookup, HangingInteractiveShellFallsBackToTheLoginOnlyTry) {
  FakeMachine m;
  // Only a call with -i as its second argument hangs, so the try without it can answer. The exec
  // turns the shell itself into the sleep, so ending that process leaves no child behind.
  const fs::path shell = write_script(m.sandbox.path("shell"),
                                "[ \"$2\" = -i ] && exec sleep 60\n"
                                "printf '%s' '" + m.tools.native() + "'\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(compute_effective_path(m.inputs(shell)), m.tools.native() + ":" + m.own.native() + system_tail());
  // Far above the 500 ms probe limit and far below the 60 second sleep, so a slow machine passes
  // and a wait for the sleep does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Neither try gives a path: our own PATH and the usual folders remain.
  const fs::path silent = write_script(m.sandbox.path("silent"), "echo no path\n");
  EXPECT_EQ(compute_effective_path(m.inputs(silent)), m.own.native() + system_tail());
  EXPECT_EQ(compute_effective_path(m.inputs(m.sandbox.path("no-such-shell"))), m.own.native() + system_tail());
}

TEST(ToolLookup, RunStdoutAndFindTool) {
  FakeMachine m;
  write_script(m.tools / "ok", "echo '  1.2.3  '\n");
  write_script(m.tools / "blank", "echo '   '\n");
  // It prints a usable version before failing, so the test shows that the exit code decides and
  // not the output.
  write_script(m.tools / "fails", "echo 1.0; exit 1\n");
  write_script(m.tools / "hangs", "exec sleep 60\n");
  write_script(m.tools / "where", "pwd\n");
  std::ofstream(m.tools / "plain") << "not executable";
  // Time enough for a shell script on a loaded machine; the hanging one is
  // asked below with a short limit of its own.
  ToolSearch search{m.tools.native(), m.home, nullptr, std::chrono::seconds(30)};

  EXPECT_EQ(find_tool("ok", search), m.tools / "ok");
  EXPECT_EQ(find_tool("plain", search), std::nullopt);
  EXPECT_EQ(find_tool("none", search), std::nullopt);
  EXPECT_EQ(run_stdout("ok", {}, search), "1.2.3");  // a bare name through the search path
  // The script prints its working directory, which shows that tools run in the home folder given
  // in the search.
  EXPECT_EQ(run_stdout((m.tools / "where").native(), {}, search), m.home.native());
  // Output that is empty after trimming counts as no answer, not as an empty string.
  EXPECT_EQ(run_stdout("blank", {}, search), std::nullopt);
  EXPECT_EQ(run_stdout("fails", {}, search), std::nullopt);
  EXPECT_EQ(run_stdout("none", {}, search), std::nullopt);
  search.limit = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_stdout("hangs", {}, search), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  runtime::ShutdownSignal quitting;
  search.limit = std::chrono::seconds(30);
  search.shutdown = &quitting;
  // The signal is raised while the tool is running. The thread uses quitting by reference, so it
  // has to be joined before that variable goes away.
  std::thread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    quitting.raise();
  });
  EXPECT_EQ(run_stdout("hangs", {}, search), std::nullopt);
  quit.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
}

}  // namespace
}  // namespace lumora::desktop::environment
