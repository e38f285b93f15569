// The errors of the cloud-sync commands are the core's errors: the text is the
// message shown to the user, and the detail holds what the page branches on
// (a kind, the HTTP status where one matters, the server's stamp of a
// conflict). The commands reject the page's call with that object, never
// with a bare text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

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

// The kinds of a sync error, each made as the core's Error with its detail.
struct SyncError {
  static Error auth(std::string message);
  static Error http(std::uint16_t status, std::string message);
  static Error server(std::string message);
  static Error network(std::string message);
  static Error invalid_response(std::string message);
  static Error io(std::string message);
  static Error conflict(std::int64_t current_last_modified, std::string message);
  // The page's Cancel ended the operation; the folder is as it was.
  static Error cancelled();
  // The client would not send the key over plain http to another computer;
  // its own kind, so the page can say why rather than "could not reach".
  static Error insecure(std::string message);
};

// The object the page reads: {"currentLastModified" when present, "kind",
// "message", "status" (null when absent)}, members in byte order of their
// keys. An error without a sync detail (an escaped failure) is kind "io".
OrderedJson error_object(const Error& error);

}  // namespace lumora::sync
