// The child of the skills crash tests: runs one command like the application
// does and kills itself with SIGKILL when the skills transaction reaches the
// named point, leaving the folders exactly as a crash there would.
//   skills-crash-child --data DIR --home DIR --temp DIR --crash-at POINT
//                      [--no-exchange] COMMAND ARGS_JSON
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/skills/crash_points.h"
#include "core/skills/replace.h"

using namespace lumora;

namespace {

std::string crash_at;

void crash_here(std::string_view point) {
  if (point == crash_at) ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  BackendConfig config;
  std::string command;
  std::string args = "{}";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-exchange") skills::allow_exchange(false);
    else if (flag.starts_with("--") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "--data") config.data_dir = value;
      else if (flag == "--home") config.home_dir = value;
      else if (flag == "--temp") config.temp_dir = value;
      else if (flag == "--crash-at") crash_at = value;
    } else if (command.empty()) {
      command = flag;
    } else {
      args = flag;
    }
  }
  if (command.empty() || config.data_dir.empty()) {
    std::fprintf(stderr, "usage: skills-crash-child --data DIR --home DIR --temp DIR --crash-at POINT COMMAND ARGS\n");
    return 2;
  }
  skills::set_crash_hook(&crash_here);
  auto backend = Backend::open(config, EventSink::discard());
  if (!backend.ok()) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  auto request = parse_json(args);
  const auto table = core_commands(*backend);
  const auto answer = dispatch::invoke(table, *backend, command, request.ok() ? *request : Json::object());
  std::cout << (answer.ok ? answer.value.dump() : answer.error.dump()) << '\n';
  backend->shutdown();
  return answer.ok ? 0 : 1;
}
