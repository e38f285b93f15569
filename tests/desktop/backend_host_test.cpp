/*
 * Feeds one fixed set of backend events through the desktop sink and compares the recorded
 * deliveries, once without a window label and once with one. The rest covers directory repair:
 * first the argument vector is inspected, then its script is run in a sandbox without pkexec,
 * since a test cannot answer a privilege prompt. The write probe and the user lookup that go with
 * repair are checked last.
 */
#include "desktop/backend_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/history/events.h"
#include "core/proposals/events.h"
#include "core/skills/events.h"
#include "core/uv/events.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;

struct Delivered {
  std::vector<std::string> events;
  // The returned callback holds a pointer to this object, so the object must stay in place for as
  // long as the sink can emit.
  EventDelivery delivery() {
    return [this](std::string name, OrderedJson payload) { events.push_back(name + " " + payload.dump()); };
  }
};

// The two uv events stay last: the windowless test expects exactly the first four, and the window
// test reads them at indexes 4 and 5.
std::vector<BackendEvent> every_event() {
  return {proposals::codex_event(OrderedJson{{"method", "turn/started"}}),
          history::project_history_event("p1", std::nullopt),
          proposals::project_review_event("p1"),
          skills::install_log_event("line"),
          uv::install_output_event("uv line"),
          uv::install_complete_event(true)};
}

TEST(DesktopEvents, WindowlessSinkDropsTheUvEvents) {
  Delivered delivered;
  const EventSink sink = desktop_events(delivered.delivery(), std::nullopt);
  for (BackendEvent& event : every_event()) sink.emit(std::move(event));
  EXPECT_EQ(delivered.events,
            (std::vector<std::string>{R"(codex-event {"method":"turn/started"})",
                                      R"(project-history {"projectId":"p1","warning":null})",
                                      R"(project-review {"projectId":"p1"})", R"(skills-install-log "line")"}));
}

TEST(DesktopEvents, WindowSinkDeliversAllSix) {
  Delivered delivered;
  const EventSink sink = desktop_events(delivered.delivery(), std::string("window-5"));
  for (BackendEvent& event : every_event()) sink.emit(std::move(event));
  ASSERT_EQ(delivered.events.size(), 6u);
  EXPECT_EQ(delivered.events[4], R"(uv-install-output "uv line")");
  EXPECT_EQ(delivered.events[5], "uv-install-complete true");
}

TEST(DirectoryRepair, PathsTravelAsArgumentsNeverAsShellText) {
  const fs::path awkward = "/data/it's \"quoted\" \\ $(rm -rf ~) `x` ;&|";
  const std::vector<std::string> argv = repair_argv(awkward / "skills", awkward, "o'neil");
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[0], "pkexec");
  EXPECT_EQ(argv[1], "/bin/sh");
  EXPECT_EQ(argv[2], "-c");
  // With sh -c, the argument after the script becomes $0, so argv[5], argv[6] and argv[7] arrive
  // as $1, $2 and $3: the folder to make, the new owner and the tree to hand over. The -- stops a
  // leading dash from being read as an option.
  EXPECT_EQ(argv[3], R"(/bin/mkdir -p -- "$1" && /bin/chown -R -- "$2" "$3")");
  EXPECT_EQ(argv[5], (awkward / "skills").string());
  EXPECT_EQ(argv[6], "o'neil");
  EXPECT_EQ(argv[7], awkward.string());
  // The script text is the same for every path: nothing from a path is in it.
  EXPECT_EQ(repair_argv("/a", "/b", "u")[3], argv[3]);
}

TEST(DirectoryRepair, ScriptHandlesAwkwardNamesWithoutPrivileges) {
  // The same script, run as ourselves through sh instead of pkexec.
  lumora::testing::Sandbox sandbox;
  const fs::path awkward = sandbox.path("it's \"q\" $(touch pwned) -x");
  std::vector<std::string> argv = repair_argv(awkward / "deep", awkward, current_user());
  std::string command;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string quoted = "'";
    // std::system runs its own shell first, so each argument is single-quoted. A quote inside
    // closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : argv[i]) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += quoted + "' ";
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(fs::is_directory(awkward / "deep"));
  EXPECT_FALSE(fs::exists(sandbox.path("pwned")));
  // An expanded touch would write to the working directory, not the sandbox, so both places are
  // checked.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(DirectoryRepair, WriteTestLeavesNothingBehind) {
  lumora::testing::Sandbox sandbox;
  const fs::path dir = sandbox.make_dir("target");
  ASSERT_TRUE(write_test(dir).ok());
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(write_test(sandbox.path("missing")).ok());
}

TEST(DirectoryRepair, UserFromEnvironment) {
  const char* user = std::getenv("USER");
  if (user && *user) {
    EXPECT_EQ(current_user(), user);
  }
  EXPECT_FALSE(current_user().empty());
}

}  // namespace
}  // namespace lumora::desktop
