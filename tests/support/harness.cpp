/*
 * Drives a child process over its standard input and output: send writes one JSON line, and call
 * follows it with a blocking read of the next line. Answers match requests by order alone, so an
 * answer left unread after send is what the next call returns. The free functions poll for a
 * process or a file until a shared time limit passes.
 */
#include "tests/support/harness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace lumora::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

std::vector<std::string> harness_argv(const fs::path& data, const fs::path& home, const fs::path& temp) {
  return {std::string(LUMORA_BINARY_DIR) + "/bin/lumora-invoke", "--data", data.native(), "--home", home.native(),
          "--temp", temp.native()};
}

Harness::Harness(const fs::path& data, const fs::path& home, const fs::path& temp) {
  auto child = process::spawn(process::SpawnOptions{harness_argv(data, home, temp), {}, {}, 0});
  EXPECT_TRUE(child.ok()) << child.error();
  if (child.ok()) child_ = std::move(child).value();
}

void Harness::send(const std::string& command, const Json& args) {
  const std::string line = Json{{"command", command}, {"args", args}}.dump() + "\n";
  auto written = process::write_all(child_, line);
  EXPECT_TRUE(written.ok()) << written.error();
}

Json Harness::call(const std::string& command, const Json& args) {
  send(command, args);
  const std::string line = read_line();
  if (line.empty()) return nullptr;
  auto parsed = parse_json(line);
  EXPECT_TRUE(parsed.ok()) << line;
  return parsed.ok() ? *parsed : Json(nullptr);
}

// Bytes past the newline stay in buffered_ for the next read: "a\nb" gives "a" and keeps "b". End
// of output or a read error gives an empty string, which call turns into null.
std::string Harness::read_line() {
  for (;;) {
    const auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t n = ::read(child_.stdout_fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void Harness::kill_hard() {
  ::kill(child_.pid, SIGKILL);
  process::wait(child_);
}

bool process_gone(pid_t pid) {
  // Signal 0 only tests for existence. A refusal such as EPERM means the process is still there,
  // so ESRCH alone counts as gone.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold a ')', so the last one counts: in "12 (a) b) Z 1" the
  // state letter sits two characters after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool becomes_gone(pid_t pid) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_gone(pid);
}

pid_t wait_for_pid_file(const fs::path& file) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    std::ifstream in(file);
    pid_t pid = -1;
    // A missing or still empty file fails the extraction and is tried again.
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace lumora::testing
