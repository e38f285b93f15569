// The child of the legacy review's turn-start crash tests: starts a backend
// as the application does, confirms an agent turn's start on the project as
// the agent bridge does on "turn/started", waits for the background
// settlement and shuts down. With LUMORA_CRASH_AT set it dies at that point.
// A review left active is closed when a backend starts, so the review the
// turn runs over is put in place (`--review-from`, a stored review file with
// its blob folder) once the backend runs, as during an agent turn.
//   review-turn-child --data DIR --home DIR --temp DIR --review-from FILE PROJECT_ID
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/proposals/legacy_review.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"

using namespace lumora;

int main(int argc, char** argv) {
  BackendConfig config;
  std::string project_id;
  std::filesystem::path review_from;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag.starts_with("--") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "--data") config.data_dir = value;
      else if (flag == "--home") config.home_dir = value;
      else if (flag == "--temp") config.temp_dir = value;
      else if (flag == "--review-from") review_from = value;
    } else {
      project_id = flag;
    }
  }
  if (project_id.empty() || config.data_dir.empty()) {
    std::fprintf(stderr, "usage: review-turn-child --data DIR --home DIR --temp DIR PROJECT_ID\n");
    return 2;
  }
  auto backend = Backend::open(config, EventSink::discard());
  if (!backend.ok()) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  const auto table = core_commands(*backend);
  if (!review_from.empty()) {
    auto target = proposals::review_path(*backend, project_id);
    std::error_code ec;
    if (target.ok()) {
      std::filesystem::rename(proposals::blob_folder(review_from), proposals::blob_folder(*target), ec);
      if (!ec) std::filesystem::rename(review_from, *target, ec);
    }
    if (!target.ok() || ec) {
      std::fprintf(stderr, "cannot put the review in place\n");
      return 1;
    }
  }
  const Status started = proposals::confirm_review_start(*backend, project_id);
  proposals::await_review_tasks(*backend);
  backend->shutdown();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  return 0;
}
