/*
 * Builds each SyncError through a factory that fixes its kind string, so callers supply only the
 * message and, for some kinds, a status or stamp. The http and conflict factories fill in a
 * status; the others leave it empty. The finished value travels back through SyncResult until
 * to_json turns it into the object the page receives.
 */
#include "desktop/sync/error.h"

namespace lumora::sync {

SyncError SyncError::auth(std::string message) { return {"auth", std::nullopt, std::nullopt, std::move(message)}; }

SyncError SyncError::http(std::uint16_t status, std::string message) {
  return {"http", status, std::nullopt, std::move(message)};
}

SyncError SyncError::server(std::string message) { return {"server", std::nullopt, std::nullopt, std::move(message)}; }

SyncError SyncError::network(std::string message) {
  return {"network", std::nullopt, std::nullopt, std::move(message)};
}

SyncError SyncError::invalid_response(std::string message) {
  return {"invalidResponse", std::nullopt, std::nullopt, std::move(message)};
}

SyncError SyncError::io(std::string message) { return {"io", std::nullopt, std::nullopt, std::move(message)}; }

SyncError SyncError::conflict(std::int64_t current_last_modified, std::string message) {
  // The status is fixed at 409, the HTTP code for a conflict, so callers pass only the server's
  // stamp.
  return {"conflict", 409, current_last_modified, std::move(message)};
}

SyncError SyncError::cancelled() { return {"cancelled", std::nullopt, std::nullopt, std::string(kCancelled)}; }

SyncError SyncError::insecure(std::string message) {
  return {"insecure", std::nullopt, std::nullopt, std::move(message)};
}

Json SyncError::to_json() const {
  Json out = Json::object();
  if (current_last_modified) out["currentLastModified"] = *current_last_modified;
  out["kind"] = kind;
  // Messages can include paths or system texts that are not valid UTF-8, which a JSON string must
  // be.
  out["message"] = utf8_lossy(message);
  out["status"] = status ? Json(*status) : Json(nullptr);
  return out;
}

bool operator==(const SyncError& a, const SyncError& b) {
  return a.kind == b.kind && a.status == b.status && a.current_last_modified == b.current_last_modified &&
         a.message == b.message;
}

}  // namespace lumora::sync
