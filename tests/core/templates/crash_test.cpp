// Crash points as data: a real backend process (lumora-invoke) creating a
// project from a template is killed at each named point; afterwards the
// destination is absent or complete, never half-filled, and a fresh backend
// on the same folders creates the project (or says it exists) and leaves no
// staging folder behind.
#include <csignal>

#include <gtest/gtest.h>

#include "core/base/crash_point.h"
#include "core/process/process.h"
#include "core/templates/create.h"
#include "core/templates/staging.h"
#include "tests/core/templates/fixture.h"

// Kills a real project creation at a named point, checks what is on disk, then sends the same
// request again with no crash set. Each run is its own process on the same home and data folders,
// so only files carry state from the killed run to the retry. The fixture builds one large
// template up front, and its helpers compare the project, the registry and the staging markers
// with what that template should give. Order matters: leftovers are checked after the retry,
// because a killed process cannot clean up after itself.
extern char** environ;

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;
using testing::kArticle;

class Crash : public testing::TemplatesTest {
 protected:
  Crash() {
    // Enough files that a crash after the first leaves most of them out.
    testing::Files files{{"main.tex", std::string(kArticle)}, {"template.json", R"({"name":"Big"})"}};
    for (int i = 0; i < 40; ++i) files["sections/s" + std::to_string(i) + ".tex"] = std::string(20000, 'a' + i % 26);
    add("big", files);
    fs::create_directories(folder("big") / "figures");
    // Taken last, because an empty folder counts towards the revision too: read before `figures`
    // existed, it would no longer match the template when the requests are sent.
    rev = revision("big");
  }

  process::RunOutput invoke(const std::string& line, std::string_view crash_at = {}) const {
    process::RunOptions options;
    options.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/lumora-invoke",
                    "--data", t.sandbox.path("child-data").native(),
                    "--home", t.home().native(),
                    "--temp", t.sandbox.path("temp").native()};
    std::vector<std::string> env;
    // A crash setting inherited from the caller's environment is dropped, so a run without
    // `crash_at` goes through to its end.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(std::string(kCrashVariable) + "=")) env.emplace_back(*e);
    if (!crash_at.empty()) env.push_back(std::string(kCrashVariable) + "=" + std::string(crash_at));
    options.env = env;
    options.stdin_data = line + "\n";
    options.timeout = std::chrono::seconds(120);
    auto result = process::run(options);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : process::RunOutput{};
  }

  std::string create_request(const fs::path& destination) const {
    return Json{{"command", "template_create_project"},
                {"args", {{"id", "private:big"}, {"revision", rev}, {"destination", destination.native()}}}}
        .dump();
  }

  bool complete(const fs::path& project) const {
    if (!fs::exists(project / "figures") || fs::exists(project / "template.json")) return false;
    // Contents are compared in full, so a file cut short fails just as a missing one does. File
    // 27, for example, must be 20000 times `b`, since 27 % 26 is 1.
    for (int i = 0; i < 40; ++i)
      if (testing::read_file(project / ("sections/s" + std::to_string(i) + ".tex")) !=
          std::string(20000, 'a' + i % 26))
        return false;
    return testing::read_file(project / "main.tex") == kArticle;
  }

  bool registered(const fs::path& project) const {
    const std::string registry = testing::read_file(t.sandbox.path("child-data/projects.json"));
    // Searches for the path in its quoted JSON form, so the closing quote keeps `/x/paper` from
    // matching an entry for `/x/paper2`.
    return registry.find(Json(project.native()).dump()) != std::string::npos;
  }

  std::vector<std::string> staging_left(const fs::path& parent) const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(parent))
      if (entry.path().filename().native().starts_with(kStagingPrefix)) left.push_back(entry.path().filename());
    const fs::path markers = t.sandbox.path("child-data") / kStagingMarkers;
    if (fs::exists(markers))
      for (const auto& entry : fs::directory_iterator(markers)) left.push_back(entry.path().filename());
    return left;
  }

  std::string rev;
};

TEST_F(Crash, ACreationCutOffAtAnyPointLeavesTheDestinationAbsentOrComplete) {
  struct Point {
    std::string_view name;
    bool destination_after;  // the destination exists after the crash
    bool registered_after;
  };
  const std::vector<Point> points = {
      {kCreationCrashPoints[0], false, false},
      {kCreationCrashPoints[1], true, false},
      {kCreationCrashPoints[2], true, true},
  };
  // A crash point added to the list without a row here stops the test, so none goes untried.
  ASSERT_EQ(points.size(), kCreationCrashPoints.size());
  for (const Point& point : points) {
    SCOPED_TRACE(std::string(point.name));
    // Each point gets its own parent folder, so one round's finished project cannot be the next
    // round's existing destination. The data folder is shared by all rounds.
    const fs::path parent = t.sandbox.path("projects-" + std::string(point.name));
    const fs::path destination = parent / "paper";
    const auto crashed = invoke(create_request(destination), point.name);
    ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
    EXPECT_EQ(crashed.signal, SIGKILL);

    EXPECT_EQ(fs::exists(destination), point.destination_after);
    if (fs::exists(destination)) {
      EXPECT_TRUE(complete(destination));
    }
    EXPECT_EQ(fs::exists(t.sandbox.path("child-data/projects.json")) && registered(destination), point.registered_after);

    // A fresh backend: the retry makes the project or finds it there, and
    // whatever the crash left half-done is gone.
    const auto retried = invoke(create_request(destination));
    // This looks at how the process ended, not at its answer: a refused creation also ends in
    // success and reports `"ok":false` in its output.
    ASSERT_TRUE(retried.success()) << retried.err;
    if (point.destination_after) {
      EXPECT_EQ(retried.out, R"({"ok":false,"error":"Cannot create project (destination must not exist): File exists"})"
                             "\n");
    } else {
      EXPECT_NE(retried.out.find(R"({"ok":true,"value":{"project":{"id":")"), std::string::npos) << retried.out;
    }
    EXPECT_TRUE(complete(destination));
    // Checked in both cases, so even a retry that is refused must have cleared the crashed run's
    // staging folder and marker.
    EXPECT_EQ(staging_left(parent), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace lumora::templates
