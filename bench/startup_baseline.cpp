// The start-up baseline: the least a WebKitGTK desktop program does before its
// page runs script. One GTK window with one web view on a persistent website
// data store (as the application has), loading a small static page whose
// script posts a message; on that message it prints "[baseline] page ready"
// to standard error and exits.
//
//   startup-baseline DATA_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Baseline</title>
<style>html,body{height:100%;margin:0;font-family:system-ui,sans-serif;background:#fafafa;color:#171717}
main{display:flex;height:100%;align-items:center;justify-content:center}</style></head>
<body><main><p>Baseline page</p></main>
<script>
  window.webkit.messageHandlers.bench.postMessage('ready');
</script>
</body></html>)";

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("[baseline] page ready\n", stderr);
  std::fflush(stderr);
  gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("startup-baseline: no display\n", stderr);
    return 1;
  }
  if (argc != 2) {
    std::fputs("usage: startup-baseline DATA_DIR\n", stderr);
    return 2;
  }
  const std::string data = argv[1];
  const std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_ready), nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kPage, nullptr);

  gtk_main();
  std::fflush(nullptr);
  // Leave at once, as the program being compared does: tearing the web
  // process down is not start-up.
  std::_Exit(0);
}
