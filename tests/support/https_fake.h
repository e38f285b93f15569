// Our loopback HTTPS server (tests/fakes/https/https_server.py) with its own
// test certificate authority, run as a child for the length of a test. Files
// under `root` are served as they are; a sidecar "<file>.fake.json" changes
// how one is served (a status, a cut or stalled body, chunked coding...).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "tests/support/port_child.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

class FakeHttpsServer {
 public:
  // `state` holds the request log. The test CA is made once per process.
  FakeHttpsServer(const std::filesystem::path& root, const std::filesystem::path& state)
      : state_(state),
        ca_file_(certs().path("certs") / "ca.pem"),
        server_({python(), std::string(LUMORA_SOURCE_DIR) + "/tests/fakes/https/https_server.py", "--root", root.native(),
                 "--certs", certs().path("certs").native(), "--log", made(state).native() + "/requests.log"},
                "fake HTTPS server") {}
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  int port() const { return server_.port(); }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + "/" + std::string(path);
  }
  std::filesystem::path ca_file() const { return ca_file_; }
  std::filesystem::path log() const { return state_ / "requests.log"; }
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> paths;
    const std::string text = read_file(log());
    for (std::string_view line : split_lines(text))
      if (line.starts_with("GET ")) paths.emplace_back(line.substr(4));
    return paths;
  }

 private:
  static const Sandbox& certs() {
    static const Sandbox folder;
    return folder;
  }
  static std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
  static const std::filesystem::path& made(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path state_;
  std::filesystem::path ca_file_;
  PortChild server_;
};

}  // namespace lumora::testing
