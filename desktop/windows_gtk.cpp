// Windows: each a GTK window holding one web view on the app scheme; their
// signals, navigation policy and the safety timer that shows the main window.
#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/app_gtk.h"
#include "core/process/process.h"
#include "core/runtime/worker_pool.h"
#include "desktop/launch.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

std::string new_window_label() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  long long millis = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  while (find_window("window-" + std::to_string(millis))) ++millis;
  return "window-" + std::to_string(millis);
}

void show_window(Window& window, std::string_view by) {
  gtk_widget_show(window.window);
  gtk_window_present(GTK_WINDOW(window.window));
  if (window.shown_by.empty()) window.shown_by = std::string(by);
}

void free_label(gpointer data, GClosure*) { g_free(data); }

namespace {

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

void on_window_destroyed(GtkWidget*, gpointer data) {
  app->windows.erase(std::string(static_cast<const char*>(data)));
  if (app->windows.empty() && app->had_window) begin_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
  deliver_to_all("window-focus-restored", nullptr);
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  // window.close() in the page, or WebDriver closing the window.
  if (Window* window = find_window(static_cast<const char*>(data))) gtk_widget_destroy(window->window);
}

GtkWidget* on_view_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no pop-ups: outside links go to the system (decide-policy)
}

bool is_outside_address(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:");
}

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
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool same_window = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  if (same_window && (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
                      uri.starts_with("blob:" + std::string(kAppOrigin) + "/"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (is_outside_address(uri) && (by_user || !same_window)) open_outside(uri);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "[desktop] the page's web process ended; reloading\n");
  webkit_web_view_reload(view);
}

}  // namespace

Window& create_window(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = bridge_script(label, app->token);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(), nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::lumora", G_CALLBACK(on_script_message),
                        g_strdup(label.c_str()), &free_label, GConnectFlags(0));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context, "user-content-manager",
                                            content, "settings", app->settings, "is-controlled-by-automation",
                                            app->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_view_create), nullptr);
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel), kWindowTitle.data());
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
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);

  Window& window = app->windows[label];
  window = Window{label, toplevel, view, {}};
  app->had_window = true;
  if (label == kMainLabel) arm_safety_timer();
  webkit_web_view_load_uri(view, kStartUrl.data());
  return window;
}

}  // namespace lumora::desktop::gtk
