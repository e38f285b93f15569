/*
 * Assembles the SyncHost for the desktop: progress steps are forwarded as named window events,
 * keys go to the keyring, and without an emitter progress stays unset.
 */
#include "desktop/sync/host.h"

#include <utility>

namespace lumora::desktop {

sync::SyncHost sync_host(std::function<void(std::string name, OrderedJson payload)> emit_to_all,
                         std::function<Status(const std::filesystem::path&)> reveal) {
  sync::SyncHost host;
  if (emit_to_all) {
    host.progress = [emit = std::move(emit_to_all)](const sync::SyncProgress& progress) {
      emit(std::string(sync::kProgressEvent), progress.to_json());
    };
  }
  host.keyring = secret_service_keyring();
  host.reveal = std::move(reveal);
  return host;
}

}  // namespace lumora::desktop
