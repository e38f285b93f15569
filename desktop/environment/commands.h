// The environment assistant's commands: environment_report,
// environment_download and environment_reveal. They are no operations of the
// backend; they only stop their child programs and transfers when it shuts
// down.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.h"
#include "core/dispatch/dispatch.h"
#include "desktop/backend_host.h"
#include "desktop/environment/report.h"

namespace lumora::desktop::environment {

struct EnvironmentHost {
  std::filesystem::path home;
  EventDelivery emit_to_all;  // "environment-download-progress" goes to every window
  std::function<Status(const std::filesystem::path& path)> reveal;
  std::string app_version;
  // The machine the report looks at (this_machine unless a test gives one).
  std::function<Machine(const runtime::ShutdownSignal* shutdown)> machine;
};

void register_environment_commands(dispatch::CommandTable& table, EnvironmentHost host);

// The user agent of installer downloads.
std::string user_agent(std::string_view app_version);

}  // namespace lumora::desktop::environment
