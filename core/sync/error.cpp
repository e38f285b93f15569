/*
 * Makes the sync errors and turns an error into the object the page reads. Each factory goes
 * through make, which joins a core error code to a detail object; error_object later reads that
 * detail back and fills in what is absent. The kinds and member keys therefore tie the two ends
 * together, and a key changed in one must change in the other.
 */
#include "core/sync/error.h"

#include <memory>
#include <optional>
#include <utility>

namespace lumora::sync {

namespace {

// An absent status or stamp leaves its member out instead of storing null, and error_object tells
// the cases apart by whether the member is there.
Error make(ErrorCode code, std::string_view kind, std::optional<std::uint16_t> status,
           std::optional<std::int64_t> current_last_modified, std::string message) {
  Error error(code, std::move(message));
  auto detail = std::make_shared<OrderedJson>(OrderedJson::object());
  (*detail)["kind"] = kind;
  if (status) (*detail)["status"] = *status;
  if (current_last_modified) (*detail)["currentLastModified"] = *current_last_modified;
  error.detail = std::move(detail);
  return error;
}

}  // namespace

Error SyncError::auth(std::string message) {
  return make(ErrorCode::refused, "auth", std::nullopt, std::nullopt, std::move(message));
}

Error SyncError::http(std::uint16_t status, std::string message) {
  return make(ErrorCode::refused, "http", status, std::nullopt, std::move(message));
}

Error SyncError::server(std::string message) {
  return make(ErrorCode::refused, "server", std::nullopt, std::nullopt, std::move(message));
}

Error SyncError::network(std::string message) {
  return make(ErrorCode::failed, "network", std::nullopt, std::nullopt, std::move(message));
}

Error SyncError::invalid_response(std::string message) {
  return make(ErrorCode::failed, "invalidResponse", std::nullopt, std::nullopt, std::move(message));
}

Error SyncError::io(std::string message) {
  return make(ErrorCode::failed, "io", std::nullopt, std::nullopt, std::move(message));
}

Error SyncError::conflict(std::int64_t current_last_modified, std::string message) {
  return make(ErrorCode::conflict, "conflict", 409, current_last_modified, std::move(message));
}

Error SyncError::cancelled() {
  return make(ErrorCode::failed, "cancelled", std::nullopt, std::nullopt, std::string(kCancelled));
}

Error SyncError::insecure(std::string message) {
  return make(ErrorCode::refused, "insecure", std::nullopt, std::nullopt, std::move(message));
}

OrderedJson error_object(const Error& error) {
  const OrderedJson* detail = error.detail.get();
  // Assembled as a value, so the members come out in byte order of their keys.
  Json out = Json::object();
  // A conflict with stamp 1700 comes out with currentLastModified 1700, kind "conflict", its
  // message and status 409; an io error has no stamp member and a null status.
  if (detail && detail->contains("currentLastModified")) out["currentLastModified"] = (*detail)["currentLastModified"];
  out["kind"] = detail && detail->contains("kind") ? Json((*detail)["kind"]) : Json("io");
  // Messages can hold file names or system texts with bytes that are not UTF-8, which JSON strings
  // must be.
  out["message"] = utf8_lossy(error.text);
  out["status"] = detail && detail->contains("status") ? Json((*detail)["status"]) : Json(nullptr);
  return OrderedJson(out);
}

}  // namespace lumora::sync
