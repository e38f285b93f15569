// One application per data folder: a second start hands its request to the
// running one through GApplication's uniqueness on the session bus, and the
// running one opens a new window. Without a session bus GApplication works
// alone; the backend's lock on the data folder then refuses the second start
// with a clear error instead.
#include <cstdio>

#include "desktop/app_gtk.h"

namespace lumora::desktop::gtk {
namespace {

GApplication* unique_app = nullptr;  // the registered name, held for the life of the process

void on_activate(GApplication*, gpointer) {
  // Another start of the application on this data folder.
  // The page shows the window once it has loaded, as with create_new_window.
  if (!app->quitting) create_window(new_window_label());
}

}  // namespace

bool hand_over_to_running_app(const std::string& application_id) {
  unique_app = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(unique_app, nullptr, &error)) {
    std::fprintf(stderr, "[desktop] not registered as %s: %s\n", application_id.c_str(), error ? error->message : "");
    g_clear_error(&error);
    g_clear_object(&unique_app);
    return false;
  }
  if (!g_application_get_is_remote(unique_app)) return false;
  // run() on a remote instance forwards one activation and waits until it
  // has been sent.
  char name[] = "lumora";
  char* argv[] = {name, nullptr};
  g_application_run(unique_app, 1, argv);
  std::fprintf(stderr, "[desktop] handed over to the running Lumora (%s)\n", application_id.c_str());
  return true;
}

void listen_for_other_starts() {
  if (unique_app) g_signal_connect(unique_app, "activate", G_CALLBACK(on_activate), nullptr);
}

}  // namespace lumora::desktop::gtk
