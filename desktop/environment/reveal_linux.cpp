/*
 * Turns a path into a file URI and asks the desktop's file manager over D-Bus to show it, waiting
 * for the reply. When that call fails for whatever reason, the folder is handed to xdg-open
 * through the caller's launch function. Errors travel as text: the D-Bus failure is kept until the
 * fallback is known to be possible, and is reported if it is not.
 */
#include <gio/gio.h>

#include "core/base/json.h"
#include "core/process/process.h"
#include "desktop/environment/reveal.h"

namespace lumora::desktop::environment {

namespace fs = std::filesystem;

namespace {

constexpr int kCallLimitMs = 5000;

// Takes ownership of the error and frees it, so the caller's pointer must not be used afterwards.
// A null error gives the fixed text.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// One call of the file manager's interface; the error text when it fails.
std::optional<std::string> call_file_manager(const std::optional<std::string>& address, const char* method,
                                             const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  } else {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  }
  if (!bus) return take_message(error);
  // The "^as" format reads a null-terminated array of strings, so the closing nullptr is required.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  std::optional<std::string> failure;
  if (reply) g_variant_unref(reply);
  else failure = take_message(error);
  // A connection opened for a given address is private and is closed here. The one from
  // g_bus_get_sync is shared within the process, so only the reference is dropped.
  if (address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return failure;
}

}  // namespace

Status reveal_in_file_manager(const fs::path& path, const RevealOptions& options) {
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec);
  GError* error = nullptr;
  // GLib escapes special characters and refuses a relative path, which ends here as an error.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(std::string(kCannotOpenFileManager) + take_message(error));
  const std::string text(uri);
  g_free(uri);
  std::optional<std::string> failure = call_file_manager(options.bus_address, folder ? "ShowFolders" : "ShowItems", text);
  if (!failure) return {};

  // No file manager answers on the bus: open the folder instead.
  const std::optional<fs::path> opener = process::find_in_path("xdg-open", options.path_value);
  // Without an opener the D-Bus error is the one reported; once a launch was tried, its own error
  // is.
  if (!opener || !options.launch) return fail(std::string(kCannotOpenFileManager) + *failure);
  const fs::path target = folder ? path : path.parent_path();
  if (Status launched = options.launch({opener->native(), target.native()}); !launched.ok()) {
    return fail(std::string(kCannotOpenFileManager) + launched.error());
  }
  return {};
}

}  // namespace lumora::desktop::environment
