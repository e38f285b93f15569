// A headless backend in its own process (the lumora-invoke harness) that a
// test talks to line by line and may kill at any moment, and the checks for
// processes it left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/base/json.h"
#include "core/process/process.h"

namespace lumora::testing {

class Harness {
 public:
  // Starts lumora-invoke over `data`, `home` and `temp`, with our environment.
  Harness(const std::filesystem::path& data, const std::filesystem::path& home, const std::filesystem::path& temp);

  // Sends one request line and returns its answer line, parsed (null when
  // the harness ended first).
  Json call(const std::string& command, const Json& args);
  // Sends one request line without waiting for its answer.
  void send(const std::string& command, const Json& args);

  pid_t pid() const { return child_.pid; }
  // SIGKILL to the harness process alone, as a crash would end it; reaped.
  void kill_hard();

 private:
  std::string read_line();

  process::Child child_;
  std::string buffered_;
};

// The argument vector of lumora-invoke over the three folders.
std::vector<std::string> harness_argv(const std::filesystem::path& data, const std::filesystem::path& home,
                                      const std::filesystem::path& temp);

// Whether the process is gone (or a zombie nobody reaped yet).
bool process_gone(pid_t pid);
// Polls for process_gone, generously, for a loaded machine.
bool becomes_gone(pid_t pid);

// Waits (generously) for a file holding a process id, and reads it; -1 when
// it never came.
pid_t wait_for_pid_file(const std::filesystem::path& file);

}  // namespace lumora::testing
