// The GTK 3 / WebKitGTK 4.1 host: the application record, start-up and
// shutdown. Everything here runs on the GTK main thread except what is handed
// to lumora::task_pool(); results come back only through post_to_main.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/app_gtk.h"
#include "core/api/install.h"
#include "core/download/proxy.h"
#include "core/runtime/worker_pool.h"
#include "desktop/backend_host.h"
#include "desktop/color_scheme.h"
#include "desktop/file_drop.h"
#include "desktop/environment/commands.h"
#include "desktop/environment/reveal.h"
#include "desktop/event_queue.h"
#include "desktop/integration.h"
#include "desktop/launch.h"
#include "desktop/main_thread.h"
#include "desktop/painting.h"
#include "desktop/sync/host.h"
#include "desktop/system_proxy_gtk.h"
#include "desktop/web_process.h"

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "0.0.0"
#endif

namespace lumora::desktop {
namespace gtk {

namespace fs = std::filesystem;

// One per process and never destroyed: pool tasks may still reach it while
// the process ends.
App* app = nullptr;

std::string path_env() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

Window* find_window(std::string_view label) {
  const auto it = app->windows.find(label);
  return it == app->windows.end() ? nullptr : &it->second;
}

// Events: one script each, evaluated in every window's page, by one
// main-loop task that takes whatever waits (see event_queue.h).
void deliver_waiting();

EventQueue& waiting_events() {
  static EventQueue* queue = new EventQueue([] { post_to_main(&deliver_waiting); });  // never destroyed: pool tasks may still push
  return *queue;
}

void deliver_waiting() {
  for (QueuedEvent& event : waiting_events().take()) {
    const std::string script = emit_script(event.name, event.payload);
    for (auto& [label, window] : app->windows) {
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  }
}

void deliver_to_all(std::string name, OrderedJson payload) { waiting_events().push(std::move(name), std::move(payload)); }

// Events for one window only (its native file drops).
void deliver_to_window(const std::string& label, std::string_view name, const OrderedJson& payload) {
  if (Window* window = find_window(label)) {
    const std::string script = emit_script(name, payload);
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Main thread. Dropped files are granted to the page's file scope before the
// page hears of them, so that it can read them to import them.
void on_file_drag(const std::string& label, const std::string& type, const std::vector<std::string>& paths, double x,
                  double y) {
  const std::vector<std::string> shown = type == "drop" ? grant_import_files(*app->scope, paths) : paths;
  deliver_to_window(label, kDragDropEvent, file_drag_payload(type, shown, x, y));
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void begin_quit() {
  if (app->quitting) return;
  app->quitting = true;
  // A copied bug report must outlive the process: hand our clipboard text to
  // the clipboard manager, when one runs (no manager: returns at once).
  if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) gtk_clipboard_store(clipboard);
  // Views go first, so each page is closed while the loop still runs.
  std::vector<GtkWidget*> open;
  for (auto& [label, window] : app->windows) open.push_back(window.window);
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);

  // The backend's shutdown waits for running operations; the main loop keeps
  // turning meanwhile so their replies and events still reach nobody harmfully.
  try {
    app->shutdown_thread = std::thread([backend = *app->backend] {
      backend.shutdown();
      post_to_main([] {
        app->shutdown_done = true;
        if (app->options.automation) std::fprintf(stderr, "[automation] backend shutdown complete\n");
        gtk_main_quit();
      });
    });
  } catch (const std::system_error&) {
    gtk_main_quit();
    return;
  }
  g_timeout_add_seconds(
      kShutdownGraceSeconds,
      [](gpointer) -> gboolean {
        if (!app->shutdown_done) {
          std::fprintf(stderr, "[shutdown] backend still busy after %us; exiting without it\n", kShutdownGraceSeconds);
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

namespace {

gboolean on_quit_signal(gpointer) {
  begin_quit();
  return G_SOURCE_CONTINUE;
}

void set_window_icon() {
  const AssetEntry* entry = find_asset(app->embedded.icons, "/lumora.png");
  if (!entry) return;
  Result<std::string> png = asset_bytes(*entry);
  if (!png.ok()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

void make_web_context() {
  const fs::path storage = web_data_dir(app->config);
  // One persistent store for every window: the page's browser storage
  // survives restarts and is shared between windows.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
  // The web process weighs itself by reading /proc/self/smaps on its main
  // thread: with the few thousand mappings a session has, 60-70 ms in which
  // no frame is painted, every 30 s by default, whatever the user is doing.
  // Every five minutes still catches a page that outgrows its limits; the
  // other memory settings keep WebKit's defaults.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 300);
  app->context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(app->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without the extension (a binary copied alone) the page still runs.
  const fs::path extensions = web_extension_folder();
  std::error_code missing;
  if (!extensions.empty() && fs::is_directory(extensions, missing)) {
    webkit_web_context_set_web_extensions_directory(app->context, extensions.c_str());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumora");
  webkit_web_context_register_uri_scheme(app->context, "lumora", &on_scheme_request, nullptr, nullptr);
  if (app->options.automation) {
    const char* never_shows = std::getenv(kTestPageNeverShows);
    app->page_shows_window = !(never_shows && *never_shows && std::strcmp(never_shows, "0") != 0);
    webkit_web_context_set_automation_allowed(app->context, TRUE);
    g_signal_connect(app->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  app->settings = webkit_settings_new();
  const char* devtools = std::getenv("LUMORA_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(app->settings, devtools && *devtools && std::strcmp(devtools, "0") != 0);
  webkit_settings_set_javascript_can_open_windows_automatically(app->settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(app->settings, FALSE);
}

IntegrationHost integration_host() {
  IntegrationHost host;
  host.create_window = []() -> Status {
    if (app->quitting) return fail(std::string(kQuitting));
    create_window(new_window_label());
    return {};
  };
  host.set_theme = [](const std::string&, bool dark) -> Status {
    // GTK 3 has one preference for the whole application, not per window.
    // Setting it restyles every widget even when the value is the same, for
    // tens of milliseconds on the main thread; the page sends its theme at
    // every start, mostly unchanged.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    if ((prefer_dark != FALSE) != dark) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
    return {};
  };
  host.clipboard_uris = &clipboard_uris;
  host.write_clipboard = &write_clipboard;
  host.desktop_color_scheme = [] { return std::string(scheme_name(current_color_scheme())); };
  host.scope = app->scope;
  host.home = app->config.home_dir;
  host.app_version = LUMORA_VERSION;
  host.write_log = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  host.launch = &launch_detached;
  host.path_value = &path_env;
  host.login_paths = &login_shell_lookup;
  return host;
}

// The desktop's file manager showing a path (a folder opened by xdg-open where none answers on the bus).
Status reveal_path(const fs::path& path) {
  return environment::reveal_in_file_manager(path, {std::nullopt, &launch_detached, path_env()});
}

environment::EnvironmentHost environment_host() {
  environment::EnvironmentHost host;
  host.home = app->config.home_dir;
  host.emit_to_all = &deliver_to_all;
  host.app_version = LUMORA_VERSION;
  host.reveal = &reveal_path;
  return host;
}

int finish(int status) {
  if (app->shutdown_thread.joinable()) {
    if (app->shutdown_done) app->shutdown_thread.join();
    else app->shutdown_thread.detach();
  }
  // Leave without running static destructors: pool workers may still be
  // finishing tasks that use them.
  std::fflush(nullptr);
  std::_Exit(status);
}

bool wants_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}


}  // namespace
}  // namespace gtk

int run(int argc, char** argv, const Embedded& embedded) {
  using namespace gtk;
  if (wants_help(argc, argv)) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  // Before GTK and WebKit start threads of their own.
  choose_painting();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Failed to start: no display to open a window on\n");
    return 1;
  }
  std::error_code ec;
  Result<Options> options = parse_options(std::vector<std::string>(argv + 1, argv + argc), fs::current_path(ec));
  if (!options.ok()) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), kUsage.data());
    return 2;
  }
  g_set_prgname(kApplicationId.data());
  g_set_application_name(kProductName.data());

  app = new App;
  app->options = options.value();
  app->embedded = embedded;
  app->token = make_bridge_token();

  // Setup: the backend's folders, then the backend itself.
  const char* home = g_get_home_dir();
  Result<BackendConfig> config = resolve_backend_config(app->options.data_dir, g_get_user_data_dir(),
                                                        home ? fs::path(home) : fs::path(), g_get_tmp_dir());
  if (!config.ok()) {
    std::fprintf(stderr, "%s%s\n", kSetupFailed.data(), config.error().c_str());
    return 1;
  }
  app->config = config.value();
  // Before the backend: a second start on this data folder goes to the first.
  Result<BackendConfig> fallback = resolve_backend_config(std::nullopt, g_get_user_data_dir(),
                                                          home ? fs::path(home) : fs::path(), g_get_tmp_dir());
  if (hand_over_to_running_app(application_id(app->config.data_dir, fallback.ok() ? fallback->data_dir : fs::path())))
    return finish(0);
  Result<Backend> backend = Backend::open(app->config, desktop_events(&deliver_to_all, std::nullopt));
  if (!backend.ok()) {
    std::fprintf(stderr, "%s%s\n", kSetupFailed.data(), backend.error().c_str());
    return 1;
  }
  app->backend = std::move(backend.value());
  // What the core asks of the desktop, before its first command.
  app->backend->add_hook("desktop", desktop_directory_preparer());
  app->backend->add_hook("desktop", sync_host(&deliver_to_all, &reveal_path));
  // Downloads, skills and sync without a proxy variable follow the desktop's proxy settings.
  app->backend->add_hook("desktop", download::SystemProxy{&gio_system_proxy});

  std::vector<fs::path> extra;
  for (GUserDirectory dir : {G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DESKTOP}) {
    if (const char* path = g_get_user_special_dir(dir)) extra.emplace_back(path);
  }
  extra.push_back(app->config.temp_dir);
  app->scope = std::make_shared<ScopeState>(default_scope(app->config.home_dir, extra));

  app->table = core_commands(*app->backend);
  register_integration_commands(app->table, integration_host());
  environment::register_environment_commands(app->table, environment_host());
  if (app->options.automation) {
    AutomationHost automation{app->dialogs, &deliver_to_all, &window_state, {}};
    // The GTK drop handler's own path after it has the file list: Xvfb has no
    // file manager to drag from.
    automation.file_drop = [](std::string label, std::vector<std::string> paths, double x, double y) {
      post_to_main([label = std::move(label), paths = std::move(paths), x, y] {
        on_file_drag(label, "enter", paths, x, y);
        on_file_drag(label, "over", {}, x, y);
        on_file_drag(label, "drop", paths, x, y);
      });
    };
    register_automation_commands(app->table, automation);
  }

  // Before any window can set GTK's dark preference: the preference the
  // session started with is one of the sources.
  watch_color_scheme([](ColorScheme scheme) {
    deliver_to_all(std::string(kColorSchemeEvent), OrderedJson(std::string(scheme_name(scheme))));
  });
  make_web_context();
  set_window_icon();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, &on_quit_signal, nullptr);

  // Under WebDriver the driver asks for the first window (create-web-view).
  if (!app->options.automation) create_window(std::string(kMainLabel));
  listen_for_other_starts();

  gtk_main();
  return finish(0);
}

}  // namespace lumora::desktop
