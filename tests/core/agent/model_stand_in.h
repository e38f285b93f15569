// Our stand-in for the model API (build/bin/fake-model-api) as a child for the
// length of a test, and the agent configuration that points the real agent
// program at it: a model provider of its own in the `config.toml` of a
// private agent home. No network is used.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "tests/support/port_child.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

class ModelStandIn {
 public:
  // `script` as fake_model_api.cpp describes it; its request log goes to `folder`.
  ModelStandIn(const Json& script, const std::filesystem::path& folder)
      : log_(folder / "model-requests.jsonl"),
        server_({std::string(LUMORA_BINARY_DIR) + "/bin/fake-model-api", "--script", written(script, folder).native(), "--log",
                 log_.native()},
                "model stand-in") {}

  int port() const { return server_.port(); }

  // The agent home's configuration: its model comes from us. Retries are
  // few and quick, so that a turn whose model is gone ends within a test.
  void configure(const std::filesystem::path& codex_home) const {
    std::filesystem::create_directories(codex_home);
    std::ofstream(codex_home / "config.toml", std::ios::trunc)
        << "model = \"gpt-5.5\"\n"
        << "model_provider = \"lumora-test\"\n"
        << "\n[model_providers.lumora-test]\n"
        << "name = \"Lumora test model\"\n"
        << "base_url = \"http://127.0.0.1:" << port() << "/v1\"\n"
        << "wire_api = \"responses\"\n"
        << "request_max_retries = 0\n"
        << "stream_max_retries = 2\n"
        << "\n[features]\n"
        << "request_permissions_tool = true\n";
  }

  // The request bodies the stand-in received, in order.
  std::vector<Json> requests() const {
    std::vector<Json> bodies;
    const std::string text = read_file(log_);
    for (std::string_view line : split_lines(text)) {
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_object()) bodies.push_back(parsed.value("body", Json()));
    }
    return bodies;
  }

 private:
  static std::filesystem::path written(const Json& script, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "model-script.json";
    std::ofstream(file, std::ios::trunc) << script.dump(2);
    return file;
  }

  std::filesystem::path log_;
  PortChild server_;
};

}  // namespace lumora::testing
