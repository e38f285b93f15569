// The one error of every cloud-sync command: a kind the page branches on, the
// HTTP status where one matters, the server's stamp of a conflict, and the
// message shown to the user. The commands reject the page's call with this
// object itself, never with a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/json.h"

namespace lumora::sync {

// Texts shared by several operations.
inline constexpr std::string_view kNoApiKey =
    "no API key set: create one in the Scrivora web app under Settings → API keys";
inline constexpr std::string_view kKeyRevoked =
    "API key is invalid or revoked — create a new one in the Scrivora web app under Settings → API keys";
inline constexpr std::string_view kClientFailed = "failed to build http client: ";
inline constexpr std::string_view kUnreachable = "could not reach server: ";
inline constexpr std::string_view kServerReturned = "server returned ";
inline constexpr std::string_view kCancelled = "the sync was cancelled";

struct SyncError {
  std::string kind;
  std::optional<std::uint16_t> status;
  std::optional<std::int64_t> current_last_modified;
  std::string message;

  static SyncError auth(std::string message);
  static SyncError http(std::uint16_t status, std::string message);
  static SyncError server(std::string message);
  static SyncError network(std::string message);
  static SyncError invalid_response(std::string message);
  static SyncError io(std::string message);
  static SyncError conflict(std::int64_t current_last_modified, std::string message);
  // The page's Cancel ended the operation; the folder is as it was.
  static SyncError cancelled();
  // The client would not send the key over plain http to another computer;
  // its own kind, so the page can say why rather than "could not reach".
  static SyncError insecure(std::string message);

  // Members in byte order of their keys (the object is assembled as a value):
  // "currentLastModified" only when present, "status" always (null when absent).
  Json to_json() const;
};

bool operator==(const SyncError& a, const SyncError& b);

// A value or the one SyncError of an operation.
template <class T>
class [[nodiscard]] SyncResult {
 public:
  SyncResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  SyncResult(SyncError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const SyncError& error() const { return std::get<1>(v_); }
  SyncError take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, SyncError> v_;
};

template <>
class [[nodiscard]] SyncResult<void> {
 public:
  SyncResult() = default;
  SyncResult(SyncError error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  const SyncError& error() const { return *error_; }
  SyncError take_error() && { return std::move(*error_); }

 private:
  std::optional<SyncError> error_;
};

using SyncStatus = SyncResult<void>;

}  // namespace lumora::sync

// Returns the SyncError of an expression of SyncResult type.
#define SYNC_TRY(expr)                                      \
  do {                                                      \
    auto&& sync_try_result_ = (expr);                       \
    if (!sync_try_result_.ok()) return sync_try_result_.error(); \
  } while (0)
