// The GTK 3 / WebKitGTK 4.1 host's own shared parts: the application record,
// its windows and the functions its files call in one another. Everything here
// runs on the GTK main thread except what is handed to lumora::task_pool();
// results come back only through post_to_main.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/focus.h"
#include "desktop/options.h"
#include "desktop/scope.h"
#include "desktop/shell_ops.h"

namespace lumora::desktop::gtk {

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kWindowTitle = "Lumora";
constexpr int kDefaultWidth = 1400;
constexpr int kDefaultHeight = 900;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
constexpr guint kSafetySeconds = 8;
constexpr std::string_view kSafetyLine = "[safety] Main window still hidden after 8s, force-showing\n";
// Under --automation only: the page's own requests to show its window are
// answered but not followed, so a test sees what the safety timer does for a
// page that never gets that far.
constexpr const char* kTestPageNeverShows = "LUMORA_TEST_PAGE_NEVER_SHOWS";
// Shutdown waits for running operations without a limit of its own; the
// process must still end, so after this grace it exits anyway. Kept on
// purpose: every transaction that changes a project, its history or a
// proposal is journalled, so the next start finishes or undoes whatever an
// operation cut short here left behind.
constexpr guint kShutdownGraceSeconds = 30;
// A resize that the window manager never answers (a maximised window) is
// still taken back after this long.
constexpr guint kFocusResizeBackMs = 250;
constexpr auto kClipboardWait = std::chrono::seconds(5);
constexpr std::string_view kNoAnswer = "The host dropped this call without an answer";
constexpr std::string_view kQuitting = "The application is quitting";

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string shown_by;  // "page" or "safety" once visible
  // After a focus-in: the size to go back to once the one-pixel-wider size reached the window.
  std::optional<WindowSize> resize_back;
};

struct App {
  Options options;
  BackendConfig config;
  std::optional<Backend> backend;
  dispatch::CommandTable table;
  Embedded embedded;
  std::string token;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::map<std::string, Window, std::less<>> windows;
  bool had_window = false;
  bool page_shows_window = true;  // false only for the test above
  bool quitting = false;
  std::atomic<bool> shutdown_done{false};
  std::thread shutdown_thread;
  std::shared_ptr<ScopeState> scope;
  std::shared_ptr<DialogQueue> dialogs = std::make_shared<DialogQueue>();
};

// One per process and never destroyed: pool tasks may still reach it while
// the process ends.
extern App* app;

std::string path_env();
Window* find_window(std::string_view label);
// Events: one script, evaluated in every window's page.
void deliver_to_all(std::string name, OrderedJson payload);
// Main thread: a native file drag over a window, told to that window's page.
void on_file_drag(const std::string& label, const std::string& type, const std::vector<std::string>& paths, double x,
                  double y);

// Windows (windows_gtk.cpp)
// Maximised as a window manager keeps it (window_state_gtk.cpp): on X11
// without one that maximises (a bare X server), GTK still reports the
// maximised state a window asked for, but nothing holds the window to it.
bool is_maximized(GtkWindow* window);
Window& create_window(const std::string& label);
std::string new_window_label();
void show_window(Window& window, std::string_view by);
void free_label(gpointer data, GClosure*);

// The bridge (bridge_gtk.cpp) and the shell operations that need a window (shell_gtk.cpp)
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);
void route_shell(const std::string& label, ShellMessage message, const dispatch::Reply& respond);

// The app scheme (scheme_gtk.cpp)
void on_scheme_request(WebKitURISchemeRequest* request, gpointer);

// Automation (automation_gtk.cpp)
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);
OrderedJson window_state();

// Clipboard (clipboard_gtk.cpp)
Result<std::vector<std::string>> clipboard_uris();
Status write_clipboard(const std::string& text);

// Start-up and shutdown (app_gtk.cpp)
void begin_quit();

// One application per data folder (unique_gtk.cpp): true when another process
// already runs under `application_id` and was asked for a window (this one
// then exits); otherwise this process now owns the id.
bool hand_over_to_running_app(const std::string& application_id);
// From now on another start opens a window here.
void listen_for_other_starts();

}  // namespace lumora::desktop::gtk
