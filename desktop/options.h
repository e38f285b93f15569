// What the desktop host is started with: its command line and the three
// folders the backend is built over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::desktop {

inline constexpr std::string_view kApplicationId = "com.lumora.desktop";
inline constexpr std::string_view kProductName = "Lumora";
inline constexpr std::string_view kNoHomeDirectory = "Cannot determine home directory";
inline constexpr std::string_view kSetupFailed = "Failed to setup app: ";
inline constexpr std::string_view kUsage =
    "usage: lumora [--data-dir DIR] [--automation]\n"
    "  --data-dir DIR  keep the application's data (projects, sessions, browser storage) in DIR\n"
    "                  instead of $XDG_DATA_HOME/com.lumora.desktop\n"
    "  --automation    let WebKitWebDriver drive the application (end-to-end tests only)\n";

struct Options {
  bool automation = false;
  std::optional<std::filesystem::path> data_dir;  // absolute
  bool help = false;
};

// Parses the arguments after the program name (GTK's own already removed).
// A relative --data-dir is taken from `cwd`.
Result<Options> parse_options(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The backend's folders: the data folder (the override, else the user's data
// folder joined with the application id), the home folder and the temporary
// folder. An empty home is "Cannot determine home directory".
Result<BackendConfig> resolve_backend_config(const std::optional<std::filesystem::path>& data_dir_override,
                                             const std::filesystem::path& user_data_dir,
                                             const std::filesystem::path& home,
                                             const std::filesystem::path& temp);

// The application's id on the session bus for one data folder. A second
// start with the same id hands its request to the running one (a new window
// there) and exits, so one process owns a data folder. The default folder
// keeps kApplicationId; any other gets its own id ("com.lumora.desktop.d"
// and 16 hex digits of a hash of the folder), so runs on different folders
// stay separate applications.
std::string application_id(const std::filesystem::path& data_dir, const std::filesystem::path& default_data_dir);

// Where the web view keeps the page's browser storage, inside the data folder.
std::filesystem::path web_data_dir(const BackendConfig& config);

}  // namespace lumora::desktop
