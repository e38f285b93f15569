// Following the desktop's light or dark preference: GTK's settings at start
// and the settings portal on the session bus, all on the GTK main loop.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "desktop/color_scheme.h"

namespace lumora::desktop {

namespace {

constexpr int kPortalCallTimeoutMs = 3000;

// Main-thread state; `current` is also read from workers.
struct Watch {
  std::function<void(ColorScheme)> on_change;
  std::optional<ColorScheme> portal;
  ColorScheme gtk = ColorScheme::light;
  bool prefer_dark_at_start = false;
  GDBusConnection* bus = nullptr;
};

Watch* watch = nullptr;
std::atomic<ColorScheme> current{ColorScheme::light};

void publish() {
  const ColorScheme next = effective_scheme(watch->portal, watch->gtk);
  if (current.exchange(next) != next && watch->on_change) watch->on_change(next);
}

std::string gtk_theme_name() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

void read_gtk_theme() {
  const char* env = std::getenv("GTK_THEME");
  watch->gtk = scheme_from_gtk_theme(gtk_theme_name(), watch->prefer_dark_at_start, env ? env : "");
}

// The session changed its GTK theme (XSettings): follow it. The dark
// preference is not followed, since the window theme sets it.
void on_theme_name_changed(GObject*, GParamSpec*, gpointer) {
  read_gtk_theme();
  publish();
}

void take_portal_value(GVariant* value) {
  const std::optional<std::uint32_t> number = portal_number(value);
  watch->portal = number ? scheme_from_portal(*number) : std::nullopt;
  publish();
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void call_read(const char* method) {
  g_dbus_connection_call(watch->bus, kPortalBusName.data(), kPortalObjectPath.data(),
                         kPortalSettingsInterface.data(), method,
                         g_variant_new("(ss)", kAppearanceNamespace.data(), kColorSchemeKey.data()),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, &on_read,
                         const_cast<char*>(method));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  const std::string_view method = static_cast<const char*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Portals before version 2 only have Read.
    const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (old_portal && method == "ReadOne") return call_read("Read");
    // No such setting (a portal without the appearance namespace): GTK decides.
    watch->portal.reset();
    publish();
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  take_portal_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (kAppearanceNamespace == space && kColorSchemeKey == key) take_portal_value(value);
  g_variant_unref(value);
}

void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) { call_read("ReadOne"); }

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  watch->portal.reset();
  publish();
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  watch->bus = g_bus_get_finish(result, &error);
  if (!watch->bus) {
    // No session bus: the GTK theme decides, as it already does.
    g_error_free(error);
    return;
  }
  g_dbus_connection_signal_subscribe(watch->bus, kPortalBusName.data(), kPortalSettingsInterface.data(),
                                     "SettingChanged", kPortalObjectPath.data(), kAppearanceNamespace.data(),
                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, nullptr, nullptr);
  // Appearing covers a portal that starts (or restarts) after us; the
  // watcher also starts a portal that the bus activates on demand.
  g_bus_watch_name_on_connection(watch->bus, kPortalBusName.data(), G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                 &on_portal_appeared, &on_portal_vanished, nullptr, nullptr);
}

}  // namespace

void watch_color_scheme(std::function<void(ColorScheme)> on_change) {
  if (watch) return;
  watch = new Watch;  // lives as long as the process
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  watch->prefer_dark_at_start = prefer_dark;
  if (settings) {
    read_gtk_theme();
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&on_theme_name_changed), nullptr);
  }
  current = effective_scheme(std::nullopt, watch->gtk);
  watch->on_change = std::move(on_change);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, nullptr);
}

ColorScheme current_color_scheme() { return current.load(); }

}  // namespace lumora::desktop
