/*
 * Registers the environment commands on the thread pool. Each handler reads its arguments at once,
 * so a bad one fails before any work starts, and returns a closure that does the slow part. The
 * closures share one constant host, kept alive by the shared pointer they capture.
 */
#include "desktop/environment/commands.h"

#include <optional>
#include <memory>

#include "core/backend.h"
#include "desktop/environment/download.h"

namespace lumora::desktop::environment {

namespace fs = std::filesystem;
using dispatch::Answer;
using dispatch::Request;
using dispatch::Work;

namespace {

// Not operations of the backend: they answer during shutdown too.
constexpr dispatch::Policy kOnPool{.thread = dispatch::Thread::pool, .guarded = false, .lock = dispatch::Lock::none};

// A negative number is refused before the cast, which would turn -1 into 18446744073709551615. A
// missing one becomes 0, and that skips the space check made before the request.
std::uint64_t expected_bytes(const dispatch::Args& args) {
  const std::optional<std::int64_t> value = args.optional_integer("expectedBytes");
  if (value && *value < 0) {
    throw dispatch::ArgumentError{
        "invalid args `expectedBytes` for command `environment_download`: expected a 64-bit unsigned integer"};
  }
  return value ? static_cast<std::uint64_t>(*value) : 0;
}

}  // namespace

std::string user_agent(std::string_view app_version) { return "Lumora-Desktop/" + std::string(app_version); }

void register_environment_commands(dispatch::CommandTable& table, EnvironmentHost host) {
  if (!host.machine) {
    // Home is copied into the closure because host itself is moved away just below.
    host.machine = [home = host.home](const runtime::ShutdownSignal* shutdown) { return this_machine(home, shutdown); };
  }
  auto shared = std::make_shared<const EnvironmentHost>(std::move(host));

  table.add("environment_report", kOnPool, [shared](const Request& request) -> Work {
    auto base_dir = request.args.optional_text("baseDir");
    // The request is held by reference, so it must outlive this work; base_dir is copied.
    return [shared, &request, base_dir] {
      const Machine machine = shared->machine(&request.backend.shutdown_signal());
      return Answer::success(OrderedJson(build_report(machine, base_dir)));
    };
  });
  table.add("environment_download", kOnPool, [shared](const Request& request) -> Work {
    DownloadRequest download{request.args.text("url"), request.args.text("destPath"), expected_bytes(request.args)};
    return [shared, &request, download] {
      // The measure, throttle and stall_timeout members keep their defaults, so free space is
      // measured with free_space.
      DownloadEnv env;
      env.user_agent = user_agent(shared->app_version);
      env.shutdown = &request.backend.shutdown_signal();
      env.system_proxy = request.backend.hook<download::SystemProxy>().lookup;
      env.progress = [shared](const DownloadProgress& progress) {
        shared->emit_to_all("environment-download-progress", OrderedJson(progress));
      };
      Result<InstallerDownloadResult> result = download_installer(download, env);
      if (!result.ok()) return Answer::failure(result.error());
      return Answer::success(OrderedJson(result.value()));
    };
  });
  table.add("environment_reveal", kOnPool, [shared](const Request& request) -> Work {
    // Copied out of the arguments, so this work needs nothing from the request later.
    auto path = request.args.text("path");
    return [shared, path] {
      if (Status shown = shared->reveal(fs::path(path)); !shown.ok()) return Answer::failure(shown.error());
      return Answer::success(nullptr);
    };
  });
}

}  // namespace lumora::desktop::environment
