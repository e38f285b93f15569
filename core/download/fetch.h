// Streamed downloads over HTTPS: one GET, redirects followed (each one HTTPS
// too), the response head handed over before any byte of the body, then the
// body chunk by chunk, so nothing is held in memory as a whole. The caller
// decides what a status means and where the bytes go. The HTTP client's
// (http.h) rules, with the shutdown signal as its stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/download/proxy.h"
#include "core/download/http.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::download {

inline constexpr std::string_view kHttpsOnly = "only HTTPS addresses can be downloaded";
inline constexpr std::string_view kRedirectNotHttps = "the server redirected to an address that is not HTTPS";
inline constexpr std::string_view kStoppedAtShutdown = "stopped because Lumora is quitting";

enum class Stage {
  request,   // no response arrived: address, connection, TLS, the connect limit
  body,      // the response arrived, then its body broke off (cut, reset, stalled)
  refused,   // a handler answered an error; it is the fetch's error as it is
  shutdown,  // the shutdown signal rose
};

struct FetchError {
  Stage stage = Stage::request;
  std::string text;
};

struct FetchOptions {
  std::string url;
  std::string user_agent;
  std::chrono::seconds connect_timeout{20};
  // No limit on the whole transfer, but one that moves less than a byte a
  // second for this long has stalled and ends as a broken body.
  std::chrono::seconds stall_timeout{60};
  long max_redirects = 10;
  // Certificates to trust instead of the system's; without one, the file
  // named by SSL_CERT_FILE when it is set, else the system's bundle.
  std::optional<std::filesystem::path> ca_file;
  const runtime::ShutdownSignal* shutdown = nullptr;
  // Without a proxy variable, the system's settings (the host's hook).
  SystemProxyLookup system_proxy = nullptr;
};

struct FetchHandlers {
  // Once, for the final response (after redirects), before its body.
  std::function<Status(const ResponseHead& head)> on_head;
  std::function<Status(std::string_view chunk)> on_chunk;
};

struct Fetched {
  ResponseHead head;
  std::optional<FetchError> error;
  bool ok() const { return !error; }
};

Fetched fetch(const FetchOptions& options, const FetchHandlers& handlers);

// Whether the address begins with "https://" (in any case).
bool is_https(std::string_view url);

}  // namespace lumora::download
