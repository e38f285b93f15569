/*
 * Checks that an editor can be started so that it lives on without the app. One test inspects the
 * argument list wrapped around the program, and the others really start processes and wait for
 * what they leave in a sandbox. Those children run on their own, so the tests poll against a
 * deadline instead of waiting for an exit.
 */
#include "desktop/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;

TEST(LaunchDetached, ArgumentsFollowAConstantScript) {
  const std::vector<std::string> argv = detached_argv({"/usr/bin/code", "/p/it's; rm -rf /", "-g"});
  // Seven entries: the shell, "-c", the script, the one the shell takes as $0, and then the three
  // given arguments.
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "/bin/sh");
  EXPECT_EQ(argv[1], "-c");
  EXPECT_EQ(argv[2], detached_argv({"/x"})[2]);  // the same text whatever the arguments
  // The arguments never become part of the script's text, so the quote and semicolon in the path
  // cannot act as shell syntax.
  EXPECT_EQ(argv[2].find("/p/"), std::string::npos);
  EXPECT_EQ((std::vector<std::string>(argv.begin() + 4, argv.end())),
            (std::vector<std::string>{"/usr/bin/code", "/p/it's; rm -rf /", "-g"}));
}

TEST(LaunchDetached, MissingProgramFailsBeforeStarting) {
  EXPECT_EQ(launch_detached({"/nonexistent/editor", "/p"}).error(), "No such file or directory");
  // An empty list names no program and is an error too.
  EXPECT_FALSE(launch_detached({}).ok());
}

TEST(LaunchDetached, StartsTheProgramWithItsArguments) {
  lumora::testing::Sandbox sandbox;
  // If a shell were to interpret this name, the file would appear under another name or not at
  // all.
  const fs::path marker = sandbox.path("made by the child; $(x)");
  ASSERT_TRUE(launch_detached({"/usr/bin/touch", marker.string()}).ok());
  // The child runs on its own; give it a generous while to appear.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(marker));
}

TEST(LaunchDetached, ProgramOutlivesTheLaunchInItsOwnSession) {
  lumora::testing::Sandbox sandbox;
  // In the command below, "$0" is this path, and exec keeps the process id, so the id written is
  // also that of the sleep.
  const fs::path pid_file = sandbox.path("pid");
  // The program records its pid and then lives on; by the time launch
  // returns, whatever stayed in the launcher's process group has been killed.
  ASSERT_TRUE(launch_detached({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 60", pid_file.string()}).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string pid_text;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_text = lumora::testing::read_file(pid_file);
    // The newline is written last, so seeing it means the number is complete.
    if (!pid_text.empty() && pid_text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // Signal 0 delivers nothing; it only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the detached program did not survive";
  EXPECT_NE(::getsid(pid), ::getsid(0));
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace lumora::desktop
