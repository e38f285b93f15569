#include "desktop/launch.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "core/base/os_error.h"
#include "core/process/process.h"

namespace lumora::desktop {

// setsid -f forks a child that leaves our process group and session, then
// runs the program with its streams on /dev/null. The command substitution
// holds the outer shell until that child has let go of the substitution's
// pipe, which happens after it left the group: process::run kills the group
// the moment the outer shell exits, and the program must not be in it then.
constexpr std::string_view kDetachScript =
    R"(started=$(setsid -f /bin/sh -c 'exec "$0" "$@" </dev/null >/dev/null 2>&1' "$@"))";

std::vector<std::string> detached_argv(const std::vector<std::string>& argv) {
  std::vector<std::string> out{"/bin/sh", "-c", std::string(kDetachScript), "lumora-launch"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

Status launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_failure(EINVAL);
  if (::access(argv.front().c_str(), X_OK) != 0) return os_failure(errno);
  process::RunOptions options;
  options.argv = detached_argv(argv);
  options.timeout = std::chrono::seconds(10);
  Result<process::RunOutput> run = process::run(options);
  if (!run.ok()) return std::move(run).take_error();
  if (!run->success()) {
    std::string text = run->err;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return fail(text.empty() ? "setsid exited with status " + std::to_string(run->exit_code) : text);
  }
  return {};
}

}  // namespace lumora::desktop
