// The desktop's part of cloud sync: the session keyring for the API keys and
// the adapter that turns sync progress into window events. Neither needs a
// window, so the headless harness connects the same part.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/json.h"
#include "core/sync/install.h"

namespace lumora::desktop {

// The Secret Service through libsecret (keyring_linux.cpp).
sync::Keyring secret_service_keyring();

// Each progress step as the event "scrivora-sync-progress" to every window,
// the keys in the keyring, folders shown by `reveal`.
sync::SyncHost sync_host(std::function<void(std::string name, OrderedJson payload)> emit_to_all,
                         std::function<Status(const std::filesystem::path&)> reveal);

}  // namespace lumora::desktop
