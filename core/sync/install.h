// The cloud-sync commands. They take no backend guard: each runs on a pool
// worker to its end and answers its record or rejects the call with the
// error object of core/sync/error.h.
//
// scrivora_list_projects, scrivora_sync_meta, scrivora_unlink_project,
// scrivora_find_local_copies, scrivora_download_project,
// scrivora_upload_project, scrivora_create_project,
// scrivora_redownload_project, scrivora_sync_warnings,
// scrivora_local_changes, scrivora_show_kept, scrivora_cancel_sync (the
// transfers take an optional "operationId" that names them to it), and the
// key store: scrivora_save_api_key, scrivora_load_api_key,
// scrivora_remove_api_key.
#pragma once

#include <filesystem>
#include <functional>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/dispatch/seam.h"
#include "core/sync/keys.h"
#include "core/sync/progress.h"

namespace lumora::sync {

// What a host with a desktop adds, as a hook (Backend::add_hook); without
// it the commands run with no progress events, the key file alone and no
// file manager. A call takes the hook as it is when the call is decoded.
struct SyncHost {
  // Each "scrivora-sync-progress" to every window.
  Emit progress;
  // The desktop's keyring for the API keys.
  Keyring keyring;
  // Shows a folder in the desktop's file manager (the kept copies).
  std::function<Status(const std::filesystem::path&)> reveal;
};

// Adds cloud sync to the core (see core/dispatch/seam.h). Its temporary
// archives go to the backend's temporary folder, its key file is
// "<data folder>/sync-keys.json", its client settings come from the
// environment.
void install(dispatch::Seam& seam);

}  // namespace lumora::sync
