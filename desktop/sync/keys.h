// The API keys of sync servers, kept by the host and never by the page: in
// the Secret Service (the desktop's keyring) under the server's URL, or,
// where there is none, in a file of the data folder only its owner can read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/sync/error.h"

namespace lumora::sync {

inline constexpr std::string_view kKeyFileName = "sync-keys.json";
// The Secret Service schema: one attribute, the normalised server URL.
inline constexpr std::string_view kKeySchema = "com.lumora.desktop.SyncKey";
inline constexpr std::string_view kKeyAttribute = "server";

struct KeyStoreSettings {
  std::filesystem::path file;   // "<data folder>/sync-keys.json"
  bool secret_service = true;   // off: the file alone (tests of other parts)
};

SyncStatus save_api_key(const KeyStoreSettings& settings, std::string_view server_url, std::string_view api_key);
SyncResult<std::optional<std::string>> load_api_key(const KeyStoreSettings& settings, std::string_view server_url);
// True when a key was removed from either place.
SyncResult<bool> remove_api_key(const KeyStoreSettings& settings, std::string_view server_url);

// The Secret Service side (keys_secret_linux.cpp). Each answers nothing when
// no Secret Service can be reached; then the file takes its place.
namespace secret_service {
bool available();
std::optional<bool> store(const std::string& server, const std::string& key, std::string* error);
std::optional<std::optional<std::string>> lookup(const std::string& server, std::string* error);
std::optional<bool> clear(const std::string& server, std::string* error);
}  // namespace secret_service

}  // namespace lumora::sync
