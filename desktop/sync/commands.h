// The cloud-sync commands of the desktop host. They take no backend guard:
// each runs on a pool worker to its end and answers its record or rejects
// the call with a SyncError object.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/dispatch.h"
#include "desktop/sync/client.h"
#include "desktop/sync/keys.h"
#include "desktop/sync/progress.h"

namespace lumora::sync {

struct SyncHost {
  // "scrivora-sync-progress" to every window.
  std::function<void(std::string name, OrderedJson payload)> emit_to_all;
  std::filesystem::path temp_dir;
  ClientSettings client;
  KeyStoreSettings keys;
  // Shows a folder in the desktop's file manager (the kept copies).
  std::function<Status(const std::filesystem::path&)> reveal;
};

// scrivora_list_projects, scrivora_sync_meta, scrivora_unlink_project,
// scrivora_find_local_copies, scrivora_download_project,
// scrivora_upload_project, scrivora_create_project,
// scrivora_redownload_project, scrivora_sync_warnings,
// scrivora_local_changes, scrivora_show_kept, scrivora_cancel_sync (the transfers take an
// optional "operationId" that names them to it), and the key store:
// scrivora_save_api_key, scrivora_load_api_key, scrivora_remove_api_key.
void register_sync_commands(dispatch::CommandTable& table, SyncHost host);

}  // namespace lumora::sync
