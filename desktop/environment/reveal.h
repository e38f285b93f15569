// Showing a downloaded file in the user's file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::desktop::environment {

inline constexpr std::string_view kCannotOpenFileManager = "cannot open file manager: ";

struct RevealOptions {
  // The session bus unless given (tests run a bus of their own).
  std::optional<std::string> bus_address;
  // Starts the fallback opener detached (desktop/launch.h).
  std::function<Status(const std::vector<std::string>& argv)> launch;
  std::string path_value;  // where xdg-open is looked for
};

// A folder is opened and a file shown selected in its folder, through the
// file manager's D-Bus interface (org.freedesktop.FileManager1: ShowFolders,
// ShowItems). Without a file manager on the bus the folder (a file's own
// folder) is opened with xdg-open. Returns once the request was handed over.
Status reveal_in_file_manager(const std::filesystem::path& path, const RevealOptions& options);

}  // namespace lumora::desktop::environment
