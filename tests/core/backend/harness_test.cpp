// Two processes on one data folder: the first owns it; a second harness is
// refused with a clear error naming the folder, and nothing the first
// acknowledged is lost.
#include <gtest/gtest.h>

#include "core/backend.h"
#include "tests/support/harness.h"
#include "tests/support/sandbox.h"

namespace lumora {
namespace {

using testing::Harness;
using testing::Sandbox;

TEST(DataFolderOwner, ASecondHarnessOnTheSameFolderIsRefusedNamingIt) {
  Sandbox box;
  const auto data = box.path("data");
  Harness first(data, box.make_dir("home"), box.make_dir("temp"));
  const Json a = first.call("project_register", {{"root", box.make_dir("a").native()}});
  ASSERT_EQ(a["ok"], true) << a.dump();

  // The second start would accept writes with the same expected revision and
  // rewrite the registry behind the first one's back.
  process::RunOptions second;
  second.argv = testing::harness_argv(data, box.path("home"), box.path("temp"));
  second.stdin_data = Json{{"command", "project_register"}, {"args", {{"root", box.make_dir("b").native()}}}}.dump() + "\n";
  second.timeout = std::chrono::seconds(60);
  auto refused = process::run(second);
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->exit_code, 1);
  EXPECT_EQ(refused->out, "");
  EXPECT_NE(refused->err.find(std::string(kDataFolderInUse) + data.native()), std::string::npos) << refused->err;

  // The owner goes on; its registrations are all there.
  const Json c = first.call("project_register", {{"root", box.make_dir("c").native()}});
  ASSERT_EQ(c["ok"], true) << c.dump();
  auto registry = parse_json(testing::read_file(data / "projects.json"));
  ASSERT_TRUE(registry.ok()) << registry.error();
  std::vector<std::string> names;
  for (const auto& project : *registry) names.push_back(project["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));

  // Killed, it leaves the folder free at once: the lock goes with the process.
  first.kill_hard();
  Harness next(data, box.path("home"), box.path("temp"));
  EXPECT_EQ(next.call("project_register", {{"root", box.path("a").native()}})["value"]["id"], a["value"]["id"]);
}

}  // namespace
}  // namespace lumora
