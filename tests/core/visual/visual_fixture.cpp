/*
 * Puts a shell script named pdflatex at the front of PATH, so builds started by a test pass
 * through it before the real engine runs. Script and test talk through files in the sandbox: the
 * script logs its working folder, and while a gate file exists it leaves a marker and waits. The
 * constructor installs the script, and the destructor opens the gate and restores PATH. The other
 * helpers write review files and capture the project through the same backend that the tests call.
 */
#include "tests/core/visual/visual_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/projects/snapshot.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/visual/artifacts.h"

namespace lumora::visual::testing {

namespace fs = std::filesystem;

// Looks for the path that the script hands over to. A search through PATH would find the script
// itself.
bool tex_available() { return fs::exists("/usr/bin/pdflatex"); }

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A failed run marks the test as failed but does not stop it, so callers still have to check the
// text they get.
std::string run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  process::RunOptions options;
  options.argv = argv;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(60);
  auto result = process::run(options);
  EXPECT_TRUE(result.ok() && result->success()) << argv.front() << ": " << (result.ok() ? result->err : result.error());
  return result.ok() ? result->out : std::string();
}

VisualTest::VisualTest() {
  const fs::path bin = sandbox.path("bin");
  fs::create_directories(bin);
  const fs::path script = bin / "pdflatex";
  // The folder is logged before the gate is looked at, so a held pass already counts in
  // compiles(). exec replaces the shell, which gives the caller the real engine's exit status.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "pwd >> '" << sandbox.path("engine-runs").native() << "'\n"
                        << "while [ -e '" << sandbox.path("gate").native() << "' ]; do\n"
                        << "  touch '" << sandbox.path("engine-waiting").native() << "'\n"
                        << "  sleep 0.05\n"
                        << "done\n"
                        << "exec /usr/bin/pdflatex \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  saved_path_ = path ? path : "";
  ::setenv("PATH", (bin.native() + ":" + saved_path_).c_str(), 1);
}

VisualTest::~VisualTest() {
  // Lets a pass that is still held leave its loop when a test ends early.
  open_gate();
  ::setenv("PATH", saved_path_.c_str(), 1);
}

int VisualTest::compiles() const {
  // Every compile runs its passes in a build folder of its own.
  std::ifstream in(sandbox.path("engine-runs"));
  // Several passes of one build log the same folder, and the set reduces them to one entry: three
  // lines from two folders give 2.
  std::set<std::string> folders;
  for (std::string line; std::getline(in, line);) folders.insert(line);
  return static_cast<int>(folders.size());
}

void VisualTest::close_gate() const { std::ofstream(sandbox.path("gate")) << "closed"; }

void VisualTest::open_gate() const {
  std::error_code ec;
  fs::remove(sandbox.path("gate"), ec);
}

// Opening the gate does not remove the marker, so it tells that a pass has waited at some time,
// not that one is waiting now.
bool VisualTest::engine_waiting() const { return fs::exists(sandbox.path("engine-waiting")); }

fs::path VisualTest::review_file() const {
  auto path = proposals::review_path(*backend, project_id);
  EXPECT_TRUE(path.ok()) << path.error();
  return path.ok() ? *path : fs::path();
}

void VisualTest::write_review(const std::optional<VisualReview>& record, bool active,
                              const std::optional<VisualReview>& previous) const {
  proposals::Review review;
  review.project_id = project_id;
  review.active = active;
  review.history_id = "history";
  review.before = {{"main.tex", "before"}};
  review.after = {{"main.tex", "after"}};
  // The round trip through text turns the ordered JSON of the record into the sorted kind that the
  // review holds.
  if (record) review.visual = Json::parse(record_json(*record).dump());
  if (previous) {
    review.previous = std::make_unique<proposals::Review>();
    review.previous->project_id = project_id;
    review.previous->visual = Json::parse(record_json(*previous).dump());
  }
  auto saved = proposals::save(review_file(), review);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

// Fails the test and returns an empty id if the snapshot or the capture fails.
std::string VisualTest::capture_project() const {
  auto files = projects::snapshot(root);
  EXPECT_TRUE(files.ok()) << files.error();
  auto id = capture(*backend, project_id, "main.tex", *files);
  EXPECT_TRUE(id.ok()) << id.error();
  return id.ok() ? *id : std::string();
}

}  // namespace lumora::visual::testing
