// The colour scheme watch against a settings portal of ours on a private
// session bus: the first answer, changes while running, an older portal
// without ReadOne, and the portal going away.
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/process/process.h"
#include "desktop/color_scheme.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One line of a child's output, waiting at most `limit`.
std::string read_line(process::Child& child, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{child.stdout_fd.get(), POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    char c = 0;
    if (::read(child.stdout_fd.get(), &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// Turns the default main loop (where the watch lives) until `done` or the limit.
template <typename F>
bool turn_until(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ColorSchemeWatch, FollowsTheSettingsPortalOnTheSessionBus) {
  const char* path = std::getenv("PATH");
  if (!process::find_in_path("dbus-daemon", path ? path : "")) GTEST_SKIP() << "dbus-daemon is not installed";
  lumora::testing::Sandbox box;
  const fs::path socket = box.path("bus");

  process::SpawnOptions daemon;
  daemon.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + socket.string()};
  Result<process::Child> bus = process::spawn(daemon);
  ASSERT_TRUE(bus.ok()) << bus.error();
  const std::string address = read_line(bus.value(), 5000ms);
  ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  // An older portal: Read only, which wraps the value twice. It starts dark.
  const std::string fake = std::string(LUMORA_BINARY_DIR) + "/bin/fake-settings-portal";
  process::SpawnOptions old_portal;
  old_portal.argv = {fake, "--scheme", "1", "--version", "1"};
  Result<process::Child> portal = process::spawn(old_portal);
  ASSERT_TRUE(portal.ok()) << portal.error();
  ASSERT_EQ(read_line(portal.value(), 5000ms), "ready");

  std::vector<ColorScheme> changes;
  watch_color_scheme([&](ColorScheme scheme) { changes.push_back(scheme); });
  EXPECT_EQ(current_color_scheme(), ColorScheme::light) << "no GTK settings here: light until the portal answers";
  ASSERT_TRUE(turn_until([] { return current_color_scheme() == ColorScheme::dark; })) << "the portal's first answer";

  // Changes while running arrive through SettingChanged.
  for (const char* value : {"2", "0", "1"}) {
    ASSERT_TRUE(process::write_all(portal.value(), std::string(value) + "\n").ok());
    ASSERT_EQ(read_line(portal.value(), 5000ms), std::string("changed ") + value);
    // "0" (no preference) leaves it to GTK, which says light here.
    const ColorScheme expected = std::string(value) == "1" ? ColorScheme::dark : ColorScheme::light;
    ASSERT_TRUE(turn_until([&] { return current_color_scheme() == expected && !changes.empty() && changes.back() == expected; }))
        << "after " << value;
  }

  // The portal goes away: GTK decides again.
  process::kill_group(portal.value());
  process::wait(portal.value());
  ASSERT_TRUE(turn_until([] { return current_color_scheme() == ColorScheme::light; }));
  EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::dark, ColorScheme::light, ColorScheme::dark,
                                               ColorScheme::light}))
      << "one call per change of the effective scheme: 2 then 0 is no change";
  process::kill_group(bus.value());
  process::wait(bus.value());
}

}  // namespace
}  // namespace lumora::desktop
