// Windows: each a GTK window holding one web view on the app scheme; their
// signals, navigation policy and the safety timer that shows the main window.
#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/app_gtk.h"
#include "core/process/process.h"
#include "core/runtime/worker_pool.h"
#include "desktop/file_drop.h"
#include "desktop/file_route.h"
#include "desktop/launch.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

// The label is the current time in milliseconds, counted up while a window already has it: a
// second window within millisecond 1700000000000 gets "window-1700000000001". A label is taken
// only once create_window has stored it, so use each result before asking for the next.
std::string new_window_label() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  long long millis = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  while (find_window("window-" + std::to_string(millis))) ++millis;
  return "window-" + std::to_string(millis);
}

// Every call shows and raises the window, but shown_by keeps the first caller: after "safety" has
// shown it, a later call from elsewhere does not change the record.
void show_window(Window& window, std::string_view by) {
  gtk_widget_show(window.window);
  gtk_window_present(GTK_WINDOW(window.window));
  if (window.shown_by.empty()) window.shown_by = std::string(by);
}

// GLib calls this when a signal connection goes away, so each handler's copy of the label lives
// exactly as long as the connection that uses it.
void free_label(gpointer data, GClosure*) { g_free(data); }

namespace {

// Fires once. The window is looked up when the timer runs, not when it is armed, because it may
// have been closed in between; one that is already visible is left alone.
void arm_safety_timer() {
  g_timeout_add_seconds(
      kSafetySeconds,
      [](gpointer) -> gboolean {
        Window* main = find_window(kMainLabel);
        if (main && !gtk_widget_get_visible(main->window)) {
          std::fwrite(kSafetyLine.data(), 1, kSafetyLine.size(), stderr);
          show_window(*main, "safety");
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Erasing the entry ends the life of the Window, so pointers and references to it dangle from here
// on. Code that runs later therefore carries the label and calls find_window again. Closing the
// last window starts the shutdown.
void on_window_destroyed(GtkWidget*, gpointer data) {
  app->windows.erase(std::string(static_cast<const char*>(data)));
  if (app->windows.empty() && app->had_window) begin_quit();
}

// Both on_configure and the timer set in on_focus_in end up here, and whichever comes second finds
// resize_back empty and does nothing. It is cleared before the resize so that the configure event
// this causes is not taken for another one to undo.
void take_back_resize(Window& window) {
  if (!window.resize_back) return;
  const WindowSize size = *window.resize_back;
  window.resize_back.reset();
  gtk_window_resize(GTK_WINDOW(window.window), size.width, size.height);
}

// The one-pixel-wider size reached the window: go back. GTK keeps only the
// last size asked for until it lays the window out, so going back at once
// would cancel the first resize before it happened.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  Window* window = find_window(static_cast<const char*>(data));
  // With 1200 to go back to, an event of width 1201 triggers the return, while one that still
  // reports 1200, such as a mere move, leaves it pending.
  if (window && window->resize_back && event->width != window->resize_back->width) take_back_resize(*window);
  return FALSE;
}

// Supplies the window operations that restore_after_focus works with. Most of the callbacks hold
// the Window pointer itself, so they may run only while the window is still in app->windows; the
// delayed step carries the label instead.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  const std::string label = static_cast<const char*>(data);
  Window* window = find_window(label);
  if (!window) return FALSE;
  restore_after_focus(FocusSteps{
      .read_size = [window]() -> std::optional<WindowSize> {
        // A resize of the last focus still on its way: the size read now would be its.
        if (window->resize_back) return std::nullopt;
        // A maximised or full-screen window keeps its size whatever is asked,
        // and GTK would remember the request as the size to unmaximise to.
        GtkWindow* gtk_window = GTK_WINDOW(window->window);
        // Null until the widget is realised, hence the check before its state is read.
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        if (is_maximized(gtk_window) || (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)))
          return std::nullopt;
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        if (width <= 0 || height <= 0) return std::nullopt;
        return WindowSize{width, height};
      },
      .resize = [window](WindowSize size) { gtk_window_resize(GTK_WINDOW(window->window), size.width, size.height); },
      .resize_back =
          [window, label](WindowSize size) {
            // Recorded before the timer starts, since both ways back read it. The timer covers the
            // case where no configure event with a different width arrives, for example because
            // the window manager refused the wider size.
            window->resize_back = size;
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, kFocusResizeBackMs,
                [](gpointer named) -> gboolean {
                  if (Window* found = find_window(static_cast<const char*>(named))) take_back_resize(*found);
                  return G_SOURCE_REMOVE;
                },
                g_strdup(label.c_str()), g_free);
          },
      .evaluate =
          [window](std::string_view script) {
            // A string_view need not end in a null byte, and the length -1 below tells WebKit to
            // look for one.
            const std::string text(script);
            webkit_web_view_evaluate_javascript(window->view, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
          },
      .emit_to_all = [](std::string_view event) { deliver_to_all(std::string(event), nullptr); },
  });
  return FALSE;
}

// Destroying the toplevel runs on_window_destroyed, which erases the entry, so the Window pointer
// must not be used after the call.
void on_view_close(WebKitWebView*, gpointer data) {
  // window.close() in the page, or WebDriver closing the window.
  if (Window* window = find_window(static_cast<const char*>(data))) gtk_widget_destroy(window->window);
}

GtkWidget* on_view_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no pop-ups: outside links go to the system (decide-policy)
}

// Only these schemes can reach the system's opener; a "file:" address, for one, matches none and
// is dropped by on_decide_policy.
bool is_outside_address(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:");
}

// Searching the path and starting the opener happen on the task pool, so the main loop does not
// wait for them. The task owns the address because it outlives the caller. A failure to build the
// command and a failure to launch it both end in the same message.
void open_outside(std::string uri) {
  lumora::task_pool().spawn([uri = std::move(uri)] {
    const std::string path = path_env();
    Result<std::vector<std::string>> argv =
        opener_argv(uri, *app->scope, process::find_in_path("xdg-open", path), process::find_in_path("gio", path));
    Status started = argv.ok() ? launch_detached(argv.value()) : Status(std::move(argv).take_error());
    if (!started.ok()) std::fprintf(stderr, "[desktop] could not open %s: %s\n", uri.c_str(), started.error().c_str());
  });
}

// Navigation stays on the app scheme. Outside addresses the user clicked go
// to the system's opener; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);  // no downloads
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default handling; TRUE elsewhere means it has been
    // made here.
    return FALSE;
  }
  // The remaining types, a navigation and a request for a new window, both carry a navigation
  // decision, so the cast holds for either.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool same_window = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  // Served project files are images for the page, never pages of their own.
  const bool served_file = is_app_url(uri) && uri.find(kFileRoutePrefix) != std::string::npos;
  // The slash after the origin matters for blob addresses: without it, a longer host name that
  // merely begins with the app's origin would match too.
  if (same_window && !served_file && (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
                      uri.starts_with("blob:" + std::string(kAppOrigin) + "/"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A clicked https link opens outside, while a script that sends the page itself to https without
  // a user gesture is just ignored. A new-window request for such an address opens outside even
  // without a gesture.
  if (is_outside_address(uri) && (by_user || !same_window)) open_outside(uri);
  return TRUE;
}

// The clipboard is the one permission granted; requests such as location or camera are denied at
// once, without a prompt.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // An end requested through the API is deliberate, and reloading would start the process again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "[desktop] the page's web process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "it crashed");
  webkit_web_view_reload(view);
}

}  // namespace

// The toplevel is built hidden and stays so until show_window. The script, message handler and
// signals are in place before the load at the end, so the page cannot run ahead of them. The label
// must be unused, as an existing entry would be overwritten, and the returned reference holds only
// until the window is destroyed.
Window& create_window(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = bridge_script(label, app->token);
  // Top frame only: the script is built with app->token, which frames inside the page should not
  // receive.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(), nullptr);
  // The name after "::" has to match the handler registered above, or messages reach no callback.
  // Each connection gets its own copy of the label because each one frees its copy.
  g_signal_connect_data(content, "script-message-with-reply-received::lumora", G_CALLBACK(on_script_message),
                        g_strdup(label.c_str()), &free_label, GConnectFlags(0));

  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new with properties instead of setters.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context, "user-content-manager",
                                            content, "settings", app->settings, "is-controlled-by-automation",
                                            app->options.automation ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_view_create), nullptr);
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));
  install_file_drop(GTK_WIDGET(view), [label](const std::string& type, const std::vector<std::string>& paths, double x,
                                             double y) { on_file_drag(label, type, paths, x, y); });

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel), kWindowTitle.data());
  // As the window starts maximised, this is the size it returns to when unmaximised.
  gtk_window_set_default_size(GTK_WINDOW(toplevel), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_window_maximize(GTK_WINDOW(toplevel));  // applies when the page shows it
  g_signal_connect_data(toplevel, "destroy", G_CALLBACK(on_window_destroyed), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));
  g_signal_connect_data(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));
  g_signal_connect_data(toplevel, "configure-event", G_CALLBACK(on_configure), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));

  Window& window = app->windows[label];
  // Stored before the load so that callbacks from the page find the window by its label.
  window = Window{label, toplevel, view, {}, std::nullopt};
  app->had_window = true;
  // Other windows get no such timer and depend on their page to show them.
  if (label == kMainLabel) arm_safety_timer();
  webkit_web_view_load_uri(view, kStartUrl.data());
  return window;
}

}  // namespace lumora::desktop::gtk
