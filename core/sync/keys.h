// The API keys of sync servers, kept by the host and never by the page: in
// the Secret Service (the desktop's keyring) under the server's URL, or,
// where there is none, in a file of the data folder only its owner can read.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/error.h"

namespace lumora::sync {

inline constexpr std::string_view kKeyFileName = "sync-keys.json";
// The Secret Service schema: one attribute, the normalised server URL.
inline constexpr std::string_view kKeySchema = "com.lumora.desktop.SyncKey";
inline constexpr std::string_view kKeyAttribute = "server";

// The desktop's keyring (the Secret Service), given by the host
// (desktop/sync/keyring_linux.cpp). Each call answers nothing when the
// keyring cannot be reached, with the reason in `error`; then the file takes
// its place.
struct Keyring {
  std::function<bool()> available;
  std::function<std::optional<bool>(const std::string& server, const std::string& key, std::string* error)> store;
  std::function<std::optional<std::optional<std::string>>(const std::string& server, std::string* error)> lookup;
  std::function<std::optional<bool>(const std::string& server, std::string* error)> clear;
};

struct KeyStoreSettings {
  std::filesystem::path file;   // "<data folder>/sync-keys.json"
  Keyring keyring;              // none: the file alone
};

Status save_api_key(const KeyStoreSettings& settings, std::string_view server_url, std::string_view api_key);
Result<std::optional<std::string>> load_api_key(const KeyStoreSettings& settings, std::string_view server_url);
// True when a key was removed from either place.
Result<bool> remove_api_key(const KeyStoreSettings& settings, std::string_view server_url);

}  // namespace lumora::sync
