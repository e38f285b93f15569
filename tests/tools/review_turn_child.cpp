// The child of the legacy review's turn-start crash tests: starts a backend
// as the application does, confirms an agent turn's start on the project as
// the agent bridge does on "turn/started", waits for the background
// settlement and shuts down. With LUMORA_CRASH_AT set it dies at that point.
//   review-turn-child --data DIR --home DIR --temp DIR PROJECT_ID
#include <cstdio>
#include <string>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/proposals/legacy_review.h"

using namespace lumora;

int main(int argc, char** argv) {
  BackendConfig config;
  std::string project_id;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag.starts_with("--") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "--data") config.data_dir = value;
      else if (flag == "--home") config.home_dir = value;
      else if (flag == "--temp") config.temp_dir = value;
    } else {
      project_id = flag;
    }
  }
  if (project_id.empty() || config.data_dir.empty()) {
    std::fprintf(stderr, "usage: review-turn-child --data DIR --home DIR --temp DIR PROJECT_ID\n");
    return 2;
  }
  auto backend = Backend::with_directory_preparer(config, EventSink::discard(), DirectoryPreparer{});
  if (!backend.ok()) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  const auto table = core_commands(*backend);
  const Status started = proposals::confirm_review_start(*backend, project_id);
  proposals::await_review_tasks(*backend);
  backend->shutdown();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  return 0;
}
