// Finding uv (the user's own first) and asking it for its version.
#include "core/uv/find.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/core/uv/uv_fixture.h"

namespace lumora::uv {
namespace {

namespace fs = std::filesystem;

// Writes an executable script, creating its folder or replacing an existing file. The stream is a
// temporary and closes at the end of its statement, so the script is complete before it can be
// run.
fs::path program(const fs::path& path, const std::string& script = "#!/bin/sh\necho uv\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << script;
  fs::permissions(path, static_cast<fs::perms>(0755));
  return path;
}

// Places are filled from the lowest rank to the highest and nothing is removed, so each check
// shows the newest one beating all those before it.
TEST(FindUv, UsersOwnFirstThenTheUsualPlaces) {
  lumora::testing::Sandbox sandbox;
  const fs::path home = sandbox.make_dir("home");
  const fs::path on_path = sandbox.make_dir("path");
  const fs::path system = sandbox.path("system/uv");

  // Nowhere: the bare name, for the system to search.
  EXPECT_EQ(find_uv_binary(home, on_path.native(), {system}), "uv");
  // Only in a fixed place.
  program(system);
  EXPECT_EQ(find_uv_binary(home, on_path.native(), {system}), system.native());
  // ~/.local/bin before the system's; ~/.cargo/bin before both.
  program(home / ".local/bin/uv");
  EXPECT_EQ(find_uv_binary(home, on_path.native(), {system}), (home / ".local/bin/uv").native());
  program(home / ".cargo/bin/uv");
  EXPECT_EQ(find_uv_binary(home, on_path.native(), {system}), (home / ".cargo/bin/uv").native());
  // PATH wins over all of them; a file there that cannot run does not count.
  std::ofstream(on_path / "uv") << "not executable";
  EXPECT_EQ(find_uv_binary(home, on_path.native(), {system}), (home / ".cargo/bin/uv").native());
  program(on_path / "uv");
  // A PATH folder that does not exist is passed over and the search goes on to the next.
  EXPECT_EQ(find_uv_binary(home, "/nowhere:" + on_path.native(), {system}), (on_path / "uv").native());
}

TEST(FindUv, StatusFromTheVersionQuery) {
  testing::UvFixture f;
  const fs::path dir = f.t.sandbox.make_dir("tools");
  // An empty `expected` means not installed and no version. The path is left blank even for the
  // good case, because it is known only at run time and is checked separately.
  const struct {
    const char* name;
    std::string script;
    UvStatus expected;
  } cases[] = {
      {"trimmed version", "#!/bin/sh\nprintf '  uv 0.9.0\\r\\n\\n'\n", {true, "", "uv 0.9.0"}},
      {"non-zero exit", "#!/bin/sh\necho uv 0.9.0\nexit 2\n", {}},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", {}},
      {"not a program", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path uv = program(dir / c.name, c.script);
    // program() makes every file executable, so the case with the empty script has its execute
    // bits taken away again.
    if (c.script.empty()) fs::permissions(uv, static_cast<fs::perms>(0644));
    UvStatus status = uv_status(uv.native(), f.t.backend);
    EXPECT_EQ(status.installed, c.expected.installed);
    EXPECT_EQ(status.version, c.expected.version);
    // A uv that was found but gave no usable version reports no path either.
    EXPECT_EQ(status.binary_path, c.expected.installed ? std::optional<std::string>(uv.native()) : std::nullopt);
  }
  // The record as the page reads it, keys in this order.
  EXPECT_EQ(OrderedJson(UvStatus{true, "/x/uv", "uv 1"}).dump(), R"({"installed":true,"binary_path":"/x/uv","version":"uv 1"})");
  // Absent values are written as null; the keys stay.
  EXPECT_EQ(OrderedJson(UvStatus{}).dump(), R"({"installed":false,"binary_path":null,"version":null})");
}

TEST(FindUv, AHungUvCountsAsMissingAndQuittingStopsIt) {
  testing::UvFixture f;
  // The loop has no end, so uv_status can return only by stopping the program.
  const fs::path uv = program(f.t.sandbox.path("tools/uv"), "#!/bin/sh\nwhile :; do sleep 1; done\n");
  // The delay gives the query time to start, so that shutdown meets a running program.
  std::thread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f.t.backend.shutdown();
  });
  const auto start = std::chrono::steady_clock::now();
  UvStatus status = uv_status(uv.native(), f.t.backend);
  quit.join();
  EXPECT_FALSE(status.installed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FindUv, CheckCommandFindsUvInTheHomeFolder) {
  testing::UvFixture f;
  auto none = f.call("check_uv_status");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value["installed"], false);
  const fs::path uv = f.t.home() / ".local/bin/uv";
  fs::create_directories(uv.parent_path());
  // copy_file carries the permissions over, so the copy can be run as it is.
  fs::copy_file(testing::fake_uv(), uv);
  // The earlier "not installed" is not remembered: the same command now finds the new file.
  auto found = f.call("check_uv_status");
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.value, (OrderedJson{{"installed", true}, {"binary_path", uv.native()}, {"version", "uv 0.0.0 (fake)"}}));
  f.t.backend.shutdown();
  // After shutdown the command fails with an error; it does not report uv as missing.
  auto late = f.call("check_uv_status");
  ASSERT_FALSE(late.ok);
  EXPECT_EQ(late.error, std::string(kShuttingDown));
}

}  // namespace
}  // namespace lumora::uv
