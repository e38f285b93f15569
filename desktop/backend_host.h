// The host's two adapters for the core: the event sink that turns backend
// events into page events, and the directory preparer (a hook of the
// backend) that repairs a folder with administrator rights.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/events/events.h"

namespace lumora::desktop {

inline constexpr std::string_view kRepairFailed = "Failed to repair directory permissions: ";
inline constexpr std::string_view kFailedToCreate = "Failed to create ";

// Hands one named event to every window; called from any thread, never waits.
using EventDelivery = std::function<void(std::string name, OrderedJson payload)>;

// `DesktopEvents`: every event goes to every window. Without a window (the
// backend's own sink) the events that need one (the uv installer's) are
// dropped; a sink bound to the window that started an operation delivers
// them too.
EventSink desktop_events(EventDelivery deliver, std::optional<std::string> window);

// The one privileged command: make the folder, give the tree under the root to
// the user. pkexec runs a constant script; the paths and the user name are its
// positional arguments, so no text from a path is ever parsed by a shell.
std::vector<std::string> repair_argv(const std::filesystem::path& dir, const std::filesystem::path& root,
                                     std::string_view user);

// Writes and removes ".lumora-write-test-<pid>" in `dir`.
Status write_test(const std::filesystem::path& dir);

// The user whose ownership the repair restores: USER, else the account's name.
std::string current_user();

// `DesktopDirectoryPreparer`: pkexec, then creation and the write test.
DirectoryPreparer desktop_directory_preparer();

}  // namespace lumora::desktop
