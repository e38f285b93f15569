// A re-download that dies at one named point, for the crash tests:
//   sync-crash-child URL CA KEY PROJECT_ID ROOT TEMP POINT
// exits 86 at POINT, 0 when the re-download ends first, 1 when it fails.
#include <unistd.h>

#include <cstdio>

#include "core/sync/operations.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: sync-crash-child URL CA KEY PROJECT_ID ROOT TEMP POINT\n");
    return 2;
  }
  lumora::sync::SyncEnv env;
  env.client.ca_file = argv[2];
  env.temp_dir = argv[6];
  const std::string point = argv[7];
  env.checkpoint = [&](std::string_view at) {
    if (at == point) ::_exit(86);
  };
  auto result = lumora::sync::redownload_project(env, argv[1], argv[3], argv[4], argv[5]);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
