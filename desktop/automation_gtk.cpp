// Automation (WebKitWebDriver): the driver's sessions and the window state
// the end-to-end tests read.
#include "desktop/app_gtk.h"

namespace lumora::desktop::gtk {

namespace {

// The first view a session asks for becomes the main window if none exists yet; later ones get
// fresh labels, so no existing window is replaced.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  const std::string label = find_window(kMainLabel) ? new_window_label() : std::string(kMainLabel);
  return create_window(label).view;
}

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumora");
  webkit_application_info_set_version(info, LUMORA_VERSION_MAJOR, LUMORA_VERSION_MINOR, LUMORA_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected per session, since the session raises this signal when the driver wants a new
  // browsing context.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

OrderedJson window_state() {
  OrderedJson windows = OrderedJson::array();
  for (const auto& [label, window] : app->windows) {
    OrderedJson entry = OrderedJson::object();
    entry["label"] = label;
    // GTK returns an integer; the cast makes the JSON hold true or false instead of 1 or 0.
    entry["visible"] = static_cast<bool>(gtk_widget_get_visible(window.window));
    entry["shownBy"] = window.shown_by.empty() ? OrderedJson(nullptr) : OrderedJson(window.shown_by);
    // GTK gives null for a window whose title was never set, and a null pointer must not reach the
    // JSON string.
    entry["title"] = gtk_window_get_title(GTK_WINDOW(window.window)) ? gtk_window_get_title(GTK_WINDOW(window.window)) : "";
    windows.push_back(std::move(entry));
  }
  return windows;
}

}  // namespace lumora::desktop::gtk
