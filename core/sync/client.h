// The HTTP client of the sync service, on the core's one client
// (core/download/http.h): one per operation,
// "Scrivora-Desktop/1.7.0", 15 seconds to connect, and a transfer that moves
// no byte for 60 seconds is given up (a server that accepts and never answers
// would otherwise hold the command for ever); the page's Cancel ends it too.
// Requests go out over HTTPS only, redirects included, unless the host is
// this computer; the key never crosses to another host on a redirect, and
// nothing is ever logged (no verbose mode: its trace would hold the key).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/http.h"
#include "core/sync/error.h"
#include "core/sync/progress.h"

namespace lumora::sync {

inline constexpr std::string_view kUserAgent = "Scrivora-Desktop/1.7.0";
inline constexpr std::string_view kPlainHttpRefused =
    "refusing to send the API key over plain http to a host other than this computer: use https";
inline constexpr std::string_view kBadHeaderValue = download::kBadHeaderValue;
// The environment setting naming a CA certificate file that the client
// trusts in place of the system's roots (the tests' own service).
inline constexpr std::string_view kCaFileSetting = "LUMORA_SYNC_CA_FILE";

struct ClientSettings {
  std::optional<std::filesystem::path> ca_file;
  // How long a transfer may go without moving a byte.
  std::chrono::seconds stall_limit{60};
  // Without a proxy variable, the system's settings (the host's hook).
  download::SystemProxyLookup system_proxy = nullptr;
};

ClientSettings client_settings_from_environment();

using HttpHeader = download::Header;

struct HttpHeaders {
  std::vector<HttpHeader> list;
  // The first value of a header (name compared without case) when every
  // byte of it is visible ASCII or a tab; otherwise nothing.
  std::optional<std::string> visible(std::string_view name) const;
};

using MimePart = download::FormPart;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST" (a multipart form of `parts`)
  std::string url;
  std::vector<HttpHeader> headers;
  std::vector<MimePart> parts;
  // Called once the final answer's headers are in; false stops the exchange.
  std::function<bool(long status, const HttpHeaders& headers)> on_response;
  // Each piece of the body as it arrives; false stops. Unset: kept in `body`.
  std::function<bool(std::string_view piece)> on_body;
};

struct HttpExchange {
  enum class Outcome {
    complete,     // the whole answer arrived
    no_response,  // the request could not be made or sent, or no answer came
    broken_off,   // the answer began but its body broke off
    stopped,      // a callback stopped it
    refused,      // never sent: plain http to another computer (error: kPlainHttpRefused)
    cancelled,    // the page's Cancel ended it
  };
  Outcome outcome = Outcome::no_response;
  long status = 0;
  HttpHeaders headers;
  std::string body;
  std::string error;  // the client's text for no_response and broken_off
};

class HttpClient {
 public:
  static Result<HttpClient> create(const ClientSettings& settings, CancelFlag cancel = {});
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  HttpExchange send(const HttpRequest& request);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether the client may send a request to this URL: https, or http to this computer.
bool url_allowed(std::string_view url);

}  // namespace lumora::sync
