// A loopback server of ours run as a child for the length of a test: it
// prints "PORT <n>" once it listens and ends when its standard input closes.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process/process.h"

namespace lumora::testing {

class PortChild {
 public:
  // `what` names the server in the failure of a start.
  PortChild(std::vector<std::string> argv, std::string_view what) {
    process::SpawnOptions options;
    options.argv = std::move(argv);
    auto child = process::spawn(options);
    if (!child.ok()) throw std::runtime_error(std::string(what) + ": " + child.error());
    child_ = std::move(child.value());
    std::string line;
    char c = 0;
    while (::read(child_.stdout_fd.get(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("PORT ")) throw std::runtime_error(std::string(what) + " did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~PortChild() {
    child_.stdin_fd.reset();
    process::wait(child_);
  }
  PortChild(const PortChild&) = delete;
  PortChild& operator=(const PortChild&) = delete;

  int port() const { return port_; }

 private:
  process::Child child_;
  int port_ = 0;
};

}  // namespace lumora::testing
