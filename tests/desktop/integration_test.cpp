/*
 * Checks how the app meets the desktop around it: log lines, theme words, system facts, clipboard
 * paths, folder grants, editors and windows. The first tests call the helper functions directly.
 * The later ones send commands through a real backend whose host is a set of closures that record
 * calls and return what the test has set, so no window, clipboard or editor is touched. Several
 * commands depend on earlier ones: a project is registered, then allowed into the page's scope,
 * and only then can an editor open it.
 */
#include "desktop/integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/launch.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;

// One input and the complete line expected for it, with the "[js] " prefix and the closing
// newline.
struct LogCase {
  std::string message;
  std::string line;
};

class JsLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(JsLogTest, OneEscapedLine) { EXPECT_EQ(js_log_line(GetParam().message), GetParam().line); }

// A message must never be able to forge a second log line, so line breaks and control bytes become
// visible escapes, including the Unicode breaks U+0085, U+2028 and U+2029. A backslash is doubled,
// which keeps a typed \n distinct from a real newline. Other valid UTF-8 passes unchanged, and the
// invalid byte FF becomes the replacement character EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Messages, JsLogTest,
    ::testing::Values(LogCase{"[WARN][fs] x {\"a\":1}", "[js] [WARN][fs] x {\"a\":1}\n"}, LogCase{"", "[js] \n"},
                      LogCase{"one\ntwo", "[js] one\\ntwo\n"},
                      LogCase{"x\n[safety] Main window still hidden after 8s, force-showing",
                              "[js] x\\n[safety] Main window still hidden after 8s, force-showing\n"},
                      LogCase{"a\r\nb\tc", "[js] a\\r\\nb\\tc\n"}, LogCase{"bell\a esc\x1b[31m", "[js] bell\\x07 esc\\x1b[31m\n"},
                      LogCase{"del\x7f", "[js] del\\x7f\n"}, LogCase{"back\\slash\\n", "[js] back\\\\slash\\\\n\n"},
                      LogCase{"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "[js] nel\\u0085 ls\\u2028 ps\\u2029\n"},
                      LogCase{"caf\xC3\xA9 \xE2\x9C\x93", "[js] caf\xC3\xA9 \xE2\x9C\x93\n"},
                      LogCase{"bad\xFF", "[js] bad\xEF\xBF\xBD\n"}));

TEST(Theme, DarkOnlyForTheWordDark) {
  // Surrounding whitespace and letter case are ignored, but the rest has to be the whole word:
  // "dark mode" and "darker" count as light.
  for (const char* dark : {"dark", "DARK", "  Dark\t", "\ndArK "}) EXPECT_TRUE(is_dark_theme(dark)) << dark;
  for (const char* light : {"light", "", "system", "dark mode", "darker", "d ark"}) {
    EXPECT_FALSE(is_dark_theme(light)) << light;
  }
}

TEST(SystemInfo, TheMachinesOwnFacts) {
  // The expected release and machine come from the same system call at run time, so the test does
  // not depend on the machine; only the "linux" below is fixed.
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const OrderedJson info = system_info("1.2.3");
  std::vector<std::string> keys;
  // Collecting the keys in iteration order checks their order as well as their presence.
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "os_version", "arch", "app_version"}));
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["os_version"], names.release);
  EXPECT_EQ(info["arch"], names.machine);
  EXPECT_EQ(info["app_version"], "1.2.3");
}

TEST(ClipboardPaths, FileUrisOnlyInOrder) {
  EXPECT_EQ(paths_from_uris({"file:///home/u/a%20b.tex", "# comment", "https://example.org/x", "",
                             "file:///tmp/caf%C3%A9.png\r", "file://localhost/srv/x.pdf", "file://remote/x"}),
            (std::vector<std::string>{"/home/u/a b.tex", "/tmp/caf\xC3\xA9.png", "/srv/x.pdf"}));
  EXPECT_TRUE(paths_from_uris({}).empty());
}

class AllowTest : public ::testing::Test {
 protected:
  lumora::testing::Sandbox sandbox;
};

TEST_F(AllowTest, OnlyRegisteredRootsNeverRootOrHome) {
  sandbox.make_dir("home/papers/one/chapters");
  sandbox.make_dir("elsewhere");
  const fs::path root = fs::canonical(sandbox.root());
  // Home is passed in as an argument, so a sandbox folder can play it and the real home does not
  // matter.
  const fs::path home = root / "home";
  const fs::path project = home / "papers/one";
  fs::create_directory_symlink(project, root / "link-to-project");
  // Home and "/" are registered on purpose: their refusal below then comes from the width rule and
  // not from a missing registration.
  const std::vector<fs::path> registered{project, home, fs::path("/")};

  EXPECT_EQ(allowable_project_root(project, registered, home).value(), project);
  // The link is resolved before the comparison, and the result is the real folder, not the path
  // that was given.
  EXPECT_EQ(allowable_project_root(root / "link-to-project", registered, home).value(), project);
  // Here "chapters/.." resolves back to the project itself, so it counts as registered.
  EXPECT_EQ(allowable_project_root(project / "chapters/..", registered, home).value(), project);
  // Registration covers the root alone. A folder inside it is refused, and the message quotes the
  // path as the caller wrote it.
  EXPECT_EQ(allowable_project_root(project / "chapters", registered, home).error(),
            std::string(kNotRegisteredProject) + (project / "chapters").string());
  EXPECT_EQ(allowable_project_root(root / "elsewhere", registered, home).error(),
            std::string(kNotRegisteredProject) + (root / "elsewhere").string());
  // Even when registered, the whole disk or the whole home folder is never granted.
  EXPECT_EQ(allowable_project_root("/", registered, home).error(), std::string(kFolderTooWide) + "/");
  EXPECT_EQ(allowable_project_root(home, registered, home).error(), std::string(kFolderTooWide) + home.string());
  // Two steps up from home/papers/one is home, so this is too wide after resolving, although the
  // message keeps the unresolved spelling.
  EXPECT_EQ(allowable_project_root(project / "../..", registered, home).error(),
            std::string(kFolderTooWide) + (project / "../..").string());
}

// The commands through the dispatcher, over a real backend and a fake host.
class IntegrationCommandsTest : public ::testing::Test {
 protected:
  // Builds the sandbox tree and wires the fake host. The closures read the fixture's fields when
  // they are called, so a test can change an outcome after this has run.
  void SetUp() override {
    root = fs::canonical(backend.sandbox.root());
    backend.sandbox.make_dir("home");
    backend.sandbox.make_dir("outside/paper/chapters");
    backend.sandbox.make_dir("bin");
    // Only home is in scope at the start, so whatever lies under outside/ needs a grant from a
    // command first.
    scope = std::make_shared<ScopeState>(FileScope{{root / "home"}, {}});
    IntegrationHost host;
    // Counts the attempt even when create_status makes it fail.
    host.create_window = [this] {
      ++windows_created;
      return create_status;
    };
    host.set_theme = [this](const std::string& window, bool dark) {
      themes.push_back(window + (dark ? ":dark" : ":light"));
      return Status{};
    };
    host.clipboard_uris = [this] { return Result<std::vector<std::string>>(clipboard_uris); };
    host.write_clipboard = [this](const std::string& text) {
      clipboard.push_back(text);
      return clipboard_status;
    };
    host.desktop_color_scheme = [this] { return scheme; };
    host.scope = scope;
    host.home = root / "home";
    host.app_version = "9.9.9";
    host.write_log = [this](std::string_view text) { log += text; };
    // Records the argument list instead of starting anything, so tests can compare it word for
    // word.
    host.launch = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return Status{};
    };
    // The sandbox's bin folder is the whole search path, so editors installed on the machine
    // cannot change a result.
    host.path_value = [this] { return (root / "bin").string(); };
    // An empty login_failure means the login shell answered but supplied no paths of its own;
    // other text makes the lookup itself fail.
    host.login_paths = [this]() -> Result<LoginShellPaths> {
      if (!login_failure.empty()) return fail(login_failure);
      return LoginShellPaths{};
    };
    register_integration_commands(backend.table, host);
  }

  // Puts an executable stub on the fake search path and returns its canonical path, the form the
  // tests expect as the first launched argument.
  fs::path fake_program(std::string_view name) {
    const fs::path path = backend.sandbox.write_file("bin/" + std::string(name), "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return fs::canonical(path);
  }

  lumora::testing::TestBackend backend;
  fs::path root;
  // Shared with the host, so a grant made by a command shows up in the test's own checks.
  std::shared_ptr<ScopeState> scope;
  int windows_created = 0;
  Status create_status;
  std::vector<std::string> themes;
  std::string log;
  // One entry for each launch, holding the program followed by its arguments.
  std::vector<std::vector<std::string>> launched;
  std::vector<std::string> clipboard;
  std::vector<std::string> clipboard_uris;  // what the system clipboard offers
  Status clipboard_status;
  std::string scheme = "light";
  std::string login_failure;
};

TEST_F(IntegrationCommandsTest, AllowProjectDirectoryGrantsRegisteredRootOnly) {
  const fs::path paper = root / "outside/paper";
  EXPECT_FALSE(scope->check(paper / "main.tex").ok());
  // Not registered yet: the command puts its own prefix before the reason given by the root check.
  EXPECT_EQ(backend.error("allow_project_directory", {{"rootPath", paper.string()}}),
            std::string(kFailedToAllowDirectory) + std::string(kNotRegisteredProject) + paper.string());

  backend.ok("project_register", {{"root", paper.string()}});
  EXPECT_EQ(backend.ok("allow_project_directory", {{"rootPath", paper.string()}}), nullptr);
  EXPECT_TRUE(scope->check(paper / "main.tex").ok());
  // The grant covers the paper folder, not its parent, so a sibling file stays out.
  EXPECT_FALSE(scope->check(root / "outside/other.tex").ok());
  // A missing argument is reported by the dispatcher's wording, under the page's name for it,
  // rootPath.
  EXPECT_EQ(backend.error("allow_project_directory", Json::object()),
            "invalid args `rootPath` for command `allow_project_directory`: command allow_project_directory missing "
            "required key rootPath");
}

TEST_F(IntegrationCommandsTest, OpenInEditorBuildsArgvInsideTheProject) {
  const fs::path code = fake_program("code");
  const fs::path paper = root / "outside/paper";
  backend.ok("project_register", {{"root", paper.string()}});
  backend.ok("allow_project_directory", {{"rootPath", paper.string()}});

  backend.ok("open_in_editor", {{"editorId", "vscode"}, {"projectPath", paper.string()}});
  // The relative filePath is joined to the project, and the line is appended after a colon, giving
  // "-g" and ".../chapters/one.tex:42".
  backend.ok("open_in_editor",
             {{"editorId", "vscode"}, {"projectPath", paper.string()}, {"filePath", "chapters/one.tex"}, {"line", 42}});
  // A line without a file has nothing to point at, so the launch equals the first one.
  backend.ok("open_in_editor", {{"editorId", "vscode"}, {"projectPath", paper.string()}, {"line", 42}});
  ASSERT_EQ(launched.size(), 3u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{code.string(), paper.string()}));
  EXPECT_EQ(launched[1], (std::vector<std::string>{code.string(), paper.string(), "-g",
                                                   (paper / "chapters/one.tex").string() + ":42"}));
  EXPECT_EQ(launched[2], launched[0]);
}

TEST_F(IntegrationCommandsTest, OpenInEditorRefusals) {
  // The editor is present, so none of the refusals below can be blamed on a missing program.
  fake_program("code");
  const fs::path paper = root / "outside/paper";
  backend.ok("project_register", {{"root", paper.string()}});
  // Being registered is not enough; the folder must also have been allowed into the page's scope.
  EXPECT_EQ(backend.error("open_in_editor", {{"editorId", "vscode"}, {"projectPath", paper.string()}}),
            std::string(kOutsideScope) + paper.string());  // not opened in the page yet
  backend.ok("allow_project_directory", {{"rootPath", paper.string()}});

  // Editor ids are matched with their case: "VSCode" is not "vscode".
  EXPECT_EQ(backend.error("open_in_editor", {{"editorId", "VSCode"}, {"projectPath", paper.string()}}),
            "Unknown editor: VSCode");
  // From outside/paper this path leads to home/x, which the page's scope does cover. It is still
  // refused, because a file has to lie within the project being opened.
  EXPECT_EQ(backend.error("open_in_editor",
                          {{"editorId", "vscode"}, {"projectPath", paper.string()}, {"filePath", "../../home/x"}}),
            kPathEscapesProject);
  // A negative line fails while the arguments are read, before an editor is looked up.
  EXPECT_EQ(backend.error("open_in_editor", {{"editorId", "vscode"}, {"projectPath", paper.string()}, {"line", -1}}),
            "invalid args `line` for command `open_in_editor`: expected a 32-bit unsigned integer");
  EXPECT_TRUE(launched.empty());
}

TEST_F(IntegrationCommandsTest, OpenInEditorFallsBackToTheBareProgramName) {
  // No stub is created in this test, so the search path holds no editor at all.
  const fs::path paper = root / "outside/paper";
  backend.ok("project_register", {{"root", paper.string()}});
  backend.ok("allow_project_directory", {{"rootPath", paper.string()}});
  const Json args{{"editorId", "sublime"}, {"projectPath", paper.string()}};

  // Found neither on PATH nor by the login shell: started by its bare name.
  backend.ok("open_in_editor", args);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"subl", paper.string()}));

  // A login shell that cannot run is the one failure of resolving.
  login_failure = "No such file or directory";
  EXPECT_EQ(backend.error("open_in_editor", args), "Failed to resolve subl: No such file or directory");
  // Still the one launch from before: the failed lookup started nothing.
  EXPECT_EQ(launched.size(), 1u);
}

// Only starting it reports that it is missing.
TEST(OpenInEditorLaunch, AMissingProgramFailsToStart) {
  EXPECT_EQ(launch_detached({"subl-not-installed-anywhere", "/tmp"}).error(), "No such file or directory");
}

TEST_F(IntegrationCommandsTest, DetectEditorsFindsProgramsOnPath) {
  fake_program("subl");
  fake_program("cursor");
  // The stubs were made in the order subl, cursor, but the answer lists Cursor first, so creation
  // order plays no part. The id "sublime" differs from its program name "subl", and editors
  // without a stub are absent.
  EXPECT_EQ(backend.ok("detect_editors"),
            OrderedJson::parse(R"([{"id":"cursor","name":"Cursor"},{"id":"sublime","name":"Sublime Text"}])"));
}

TEST_F(IntegrationCommandsTest, LogThemeWindowSystemClipboard) {
  // The real newline in the message arrives in the log as a backslash and an n, within one line.
  backend.ok("js_log", {{"msg", "[ERROR][fs] broken\nline"}});
  EXPECT_EQ(log, "[js] [ERROR][fs] broken\\nline\n");

  backend.ok("set_native_window_theme", {{"theme", " DARK "}});
  backend.ok("set_native_window_theme", {{"theme", "light"}});
  // The arguments name no window, yet the host is told "main"; the padded, upper-case word still
  // counts as dark.
  EXPECT_EQ(themes, (std::vector<std::string>{"main:dark", "main:light"}));

  backend.ok("create_new_window");
  EXPECT_EQ(windows_created, 1);
  // The host closure returns this field, so the next call fails and its reason is wrapped in the
  // command's own message.
  create_status = fail("no display");
  EXPECT_EQ(backend.error("create_new_window"), "Failed to create window: no display");

  EXPECT_EQ(backend.ok("get_system_info")["app_version"], "9.9.9");
}

TEST_F(IntegrationCommandsTest, PastedFilesAreGrantedToThePageLikeDroppedOnes) {
  // Copied in a file manager, outside the page's scope: a file, a folder and one gone since.
  const fs::path figure = backend.sandbox.write_file("outside/plot.png", "png");
  // Three URIs go in, and only the existing regular file may come out.
  clipboard_uris = {"file://" + figure.string(), "file://" + (root / "outside/paper").string(),
                    "file://" + (root / "outside/gone.png").string()};
  EXPECT_FALSE(scope->check(figure).ok());
  EXPECT_EQ(backend.ok("read_clipboard_file_paths"), OrderedJson::array({figure.string()}));
  EXPECT_TRUE(scope->check(figure).ok()) << "the page could not read the pasted file";
  // The folder was on the clipboard too, but pasting it must not open its contents to the page.
  EXPECT_FALSE(scope->check(root / "outside/paper/chapters").ok());
}

TEST_F(IntegrationCommandsTest, WriteClipboardTextHandsTheTextToTheHost) {
  // Line breaks, a double space and a non-ASCII letter have to reach the host unchanged.
  const std::string report = "{\n  \"generated_at\": \"2024-01-01T00:00:00.000Z\"\n}  caf\u00e9";
  EXPECT_EQ(backend.ok("write_clipboard_text", {{"text", report}}), nullptr);
  // Empty text is a valid copy and is handed on, not skipped or refused.
  EXPECT_EQ(backend.ok("write_clipboard_text", {{"text", ""}}), nullptr);
  EXPECT_EQ(clipboard, (std::vector<std::string>{report, ""}));

  clipboard_status = fail("no clipboard on this display");
  EXPECT_EQ(backend.error("write_clipboard_text", {{"text", "x"}}),
            std::string(kFailedToCopy) + "no clipboard on this display");
  // One byte over the limit is enough to be refused.
  EXPECT_EQ(backend.error("write_clipboard_text", {{"text", std::string(kMaxClipboardBytes + 1, 'x')}}),
            std::string(kFailedToCopy) + std::string(kClipboardTooLarge));
  // The three are the report, the empty text and the "x" that the host received before it reported
  // failure.
  EXPECT_EQ(clipboard.size(), 3u) << "the oversized text never reached the host";
  // A number is not converted to text; the error names the offending argument.
  EXPECT_NE(backend.error("write_clipboard_text", {{"text", 42}}).find("`text`"), std::string::npos);
}

TEST_F(IntegrationCommandsTest, DesktopColorSchemeIsTheHostsAnswer) {
  EXPECT_EQ(backend.ok("get_desktop_color_scheme"), "light");
  // Changing the field between two calls shows that the answer is asked for each time and not
  // remembered.
  scheme = "dark";
  EXPECT_EQ(backend.ok("get_desktop_color_scheme"), "dark");
}

TEST(MainThreadCommands, OnlyTheWindowCommands) {
  lumora::testing::TestBackend backend;
  // Empty hosts will do, because the commands are only looked up here and never run.
  register_integration_commands(backend.table, IntegrationHost{});
  register_automation_commands(backend.table, AutomationHost{});
  // The lookup result is dereferenced at once, so each name listed below must be registered.
  auto thread = [&](const char* command) { return backend.table.find(command)->policy.thread; };
  for (const char* command : {"create_new_window", "set_native_window_theme", "write_clipboard_text", "test_window_state"}) {
    EXPECT_EQ(thread(command), dispatch::Thread::main) << command;
  }
  // Work that needs no window runs on the pool, reading the clipboard's paths included, although
  // writing its text belongs to the main thread.
  for (const char* command : {"js_log", "open_in_editor", "detect_editors", "project_register", "get_system_info",
                              "read_clipboard_file_paths", "allow_project_directory", "get_desktop_color_scheme"}) {
    EXPECT_EQ(thread(command), dispatch::Thread::pool) << command;
  }
}

TEST(AutomationCommands, QueueEmitAndState) {
  lumora::testing::TestBackend backend;
  // Held by both the test and the host, so answers queued by a command can be popped here
  // directly.
  auto dialogs = std::make_shared<DialogQueue>();
  std::vector<std::string> emitted;
  // The host's members are filled by position, and two closures append to the same list, so events
  // and drops appear there in the order they were sent.
  register_automation_commands(backend.table,
                               AutomationHost{dialogs,
                                              [&](std::string name, OrderedJson payload) {
                                                emitted.push_back(name + " " + payload.dump());
                                              },
                                              [] { return OrderedJson::array(); },
                                              [&](std::string window, std::vector<std::string> paths, double x, double y) {
                                                // std::to_string writes six decimals, which is why
                                                // 20.5 is expected as 20.500000.
                                                std::string drop = window + " " + std::to_string(x) + "," + std::to_string(y);
                                                for (const std::string& path : paths) drop += " " + path;
                                                emitted.push_back(drop);
                                              }});
  backend.ok("test_queue_dialog_answers", {{"answers", {"/x", nullptr}}});
  // Answers leave in the order they were queued, and null is an answer in its own right, distinct
  // from a missing one.
  EXPECT_EQ(dialogs->pop(), Json("/x"));
  EXPECT_EQ(dialogs->pop(), Json(nullptr));
  EXPECT_EQ(backend.error("test_queue_dialog_answers", {{"answers", "/x"}}),
            "invalid args `answers` for command `test_queue_dialog_answers`: expected a list");
  backend.ok("test_emit_event", {{"name", "e2e"}, {"payload", {{"n", 1}}}});
  EXPECT_EQ(emitted, (std::vector<std::string>{R"(e2e {"n":1})"}));
  // A simulated drop reaches the host's drop path with its window and position.
  backend.ok("test_simulate_file_drop", {{"paths", {"/a.png", "/b.tex"}}, {"x", 10}, {"y", 20.5}, {"window", "w"}});
  EXPECT_EQ(emitted.back(), "w 10.000000,20.500000 /a.png /b.tex");
  // A single element that is not text refuses the whole call, not just that element.
  EXPECT_EQ(backend.error("test_simulate_file_drop", {{"paths", {"/a.png", 3}}, {"x", 1}, {"y", 1}}),
            "invalid args `paths` for command `test_simulate_file_drop`: expected a list of paths");
  // The empty list gets past the check on paths, so the complaint is about x.
  EXPECT_EQ(backend.error("test_simulate_file_drop", {{"paths", Json::array()}, {"x", "left"}, {"y", 1}}),
            "invalid args `x` for command `test_simulate_file_drop`: expected a number");
  EXPECT_EQ(emitted.size(), 2u) << "a refused drop reaches nobody";
  EXPECT_EQ(backend.ok("test_window_state"), OrderedJson::array());
  EXPECT_EQ(backend.ok("test_dialog_requests"), OrderedJson::array());
  // Noted straight on the queue, without a dialog, to show that the command returns the requests
  // recorded there.
  dialogs->note({{"op", "dialog.open"}, {"startFolder", "/home/u/Documents"}});
  EXPECT_EQ(backend.ok("test_dialog_requests"), OrderedJson::parse(R"([{"op":"dialog.open","startFolder":"/home/u/Documents"}])"));
}

}  // namespace
}  // namespace lumora::desktop
