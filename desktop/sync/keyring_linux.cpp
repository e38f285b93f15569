// The keyring through libsecret's synchronous calls (run on pool workers).
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/sync/host.h"

namespace lumora::desktop {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.lumora.desktop.SyncKey",
      SECRET_SCHEMA_NONE,
      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Any failure (no provider, a refused prompt) sends the key to the file.
template <class T>
std::optional<T> outcome(GError* error, T value, std::string* text) {
  if (!error) return value;
  if (text) *text = error->message;
  g_error_free(error);
  return std::nullopt;
}

bool available() {
  // Without a session bus GLib would start one of its own (dbus-launch): a
  // desktop without a bus has no keyring, and the file serves instead.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::optional<bool> store(const std::string& server, const std::string& key, std::string* text) {
  GError* error = nullptr;
  const std::string label = "Lumora sync key for " + server;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(),
                                                 nullptr, &error, "server", server.c_str(), nullptr);
  return outcome<bool>(error, ok != FALSE, text);
}

std::optional<std::optional<std::string>> lookup(const std::string& server, std::string* text) {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "server", server.c_str(), nullptr);
  if (error) return outcome<std::optional<std::string>>(error, std::nullopt, text);
  if (!password) return std::optional<std::string>();
  std::string value = password;
  secret_password_free(password);
  return std::optional<std::string>(std::move(value));
}

std::optional<bool> clear(const std::string& server, std::string* text) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "server", server.c_str(), nullptr);
  return outcome<bool>(error, removed != FALSE, text);
}

}  // namespace

sync::Keyring secret_service_keyring() {
  return sync::Keyring{&available, &store, &lookup, &clear};
}

}  // namespace lumora::desktop
