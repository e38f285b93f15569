// Runs commands by hand, exactly as the desktop host runs them:
//   lumora-invoke --data DIR --home DIR --temp DIR
// reads one request a line, {"command": NAME, "args": {...}}, and answers each
// on its own line as {"ok": true, "value": ...} or {"ok": false, "error": ...}.
// The backend shuts down at end of input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/backend.h"
#include "core/api/install.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/request.h"
#include "core/sync/install.h"
#include "desktop/sync/host.h"

using namespace lumora;

namespace {

void print_line(const OrderedJson& line) {
  auto text = dump_compact(line);
  std::cout << (text.ok() ? *text : R"({"ok":false,"error":"answer is not valid UTF-8"})") << '\n' << std::flush;
}

OrderedJson failure(std::string text) {
  OrderedJson line = OrderedJson::object();
  line["ok"] = false;
  line["error"] = std::move(text);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  BackendConfig config;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--data") config.data_dir = argv[i + 1];
    else if (flag == "--home") config.home_dir = argv[i + 1];
    else if (flag == "--temp") config.temp_dir = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (config.data_dir.empty() || config.home_dir.empty() || config.temp_dir.empty()) {
    std::fprintf(stderr, "usage: lumora-invoke --data DIR --home DIR --temp DIR\n");
    return 2;
  }
  // Events have no page to reach here; they go to standard error.
  EventSink events{[](BackendEvent event) {
    std::fprintf(stderr, "[event] %s\n", event.name.c_str());
  }};
  auto backend = Backend::open(config, events);
  if (!backend.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", backend.error().c_str());
    return 1;
  }
  // The desktop's part of cloud sync needs no window either.
  backend->add_hook("desktop", desktop::sync_host(
                                                         [](std::string name, OrderedJson) {
                                                           std::fprintf(stderr, "[event] %s\n", name.c_str());
                                                         },
                                                         {}));
  auto table = core_commands(*backend);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = dispatch::decode_request_line(line);
    if (!call.ok()) {
      print_line(failure(call.error()));
      continue;
    }
    auto answer = dispatch::invoke(table, *backend, std::move(call->command), std::move(call->args));
    OrderedJson out = OrderedJson::object();
    out["ok"] = answer.ok;
    if (answer.ok) out["value"] = std::move(answer.value);
    else out["error"] = std::move(answer.error);
    print_line(out);
  }
  backend->shutdown();
  return 0;
}
