// The desktop integration commands: what the page asks of the desktop around
// it (windows, theme, file access to a project, editors, the native log,
// system facts, clipboard paths), and the automation-only test commands.
// What needs a window comes from the host as plain functions, so the bodies
// run the same against a fake host in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/dispatch.h"
#include "desktop/backend_host.h"
#include "desktop/editors.h"
#include "desktop/scope.h"
#include "desktop/shell_ops.h"

namespace lumora::desktop {

inline constexpr std::string_view kFailedToCreateWindow = "Failed to create window: ";
inline constexpr std::string_view kFailedToSetTheme = "Failed to set window theme: ";
inline constexpr std::string_view kFailedToAllowDirectory = "Failed to allow project directory: ";
inline constexpr std::string_view kNotRegisteredProject = "Not a registered project: ";
inline constexpr std::string_view kFolderTooWide = "Refusing to allow this whole folder: ";
inline constexpr std::string_view kEditorNotFound = " was not found on PATH or through the login shell";
inline constexpr std::string_view kClipboardTimeout = "Timed out reading the clipboard";
inline constexpr std::string_view kFailedToCopy = "Failed to copy to the clipboard: ";
inline constexpr std::string_view kClipboardTooLarge = "the text is too large";
// The clipboard takes text up to this size; a bug report is far smaller.
inline constexpr std::size_t kMaxClipboardBytes = 64u << 20;

struct IntegrationHost {
  // Called on the GTK main thread (the window commands' policy).
  std::function<Status()> create_window;
  std::function<Status(const std::string& window, bool dark)> set_theme;
  // Called from a worker: the clipboard's URI list, waiting a bounded time.
  std::function<Result<std::vector<std::string>>()> clipboard_uris;
  // Called on the GTK main thread: puts text on the system clipboard.
  std::function<Status(const std::string& text)> write_clipboard;
  // Callable from any thread: "light" or "dark", the desktop's own preference.
  std::function<std::string()> desktop_color_scheme;
  std::shared_ptr<ScopeState> scope;
  std::filesystem::path home;
  std::string app_version;
  std::function<void(std::string_view text)> write_log;                  // stderr
  std::function<Status(const std::vector<std::string>& argv)> launch;    // detached start
  std::function<std::string()> path_value;                               // PATH
  std::function<LoginShellPaths()> login_paths;
};

void register_integration_commands(dispatch::CommandTable& table, IntegrationHost host);

struct AutomationHost {
  std::shared_ptr<DialogQueue> dialogs;
  EventDelivery emit_to_all;
  std::function<OrderedJson()> window_state;  // main thread
};

// test_queue_dialog_answers, test_dialog_requests, test_emit_event and
// test_window_state: only registered when the application runs under WebDriver.
void register_automation_commands(dispatch::CommandTable& table, AutomationHost host);

// "[js] " + the message + "\n", with control characters, line breaks and
// backslashes escaped: one page message is one log line, and it cannot pass
// for a line of the host's own.
std::string js_log_line(std::string_view message);

// Dark only for "dark", after trimming white space and lower-casing.
bool is_dark_theme(std::string_view theme);

// {os, os_version, arch, app_version} of this machine.
OrderedJson system_info(std::string_view app_version);

// Local file paths from a clipboard URI list (file: URIs only, in order).
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

// The folder `allow_project_directory` may add: the canonical root of a
// registered project, and never the file system root or the home folder.
Result<std::filesystem::path> allowable_project_root(const std::filesystem::path& root_path,
                                                     const std::vector<std::filesystem::path>& registered_roots,
                                                     const std::filesystem::path& home);

}  // namespace lumora::desktop
