// The one HTTP client of the core (libcurl), shared by the environment and
// installer downloads, the skills downloads and cloud sync. What differs
// between them is data in `HttpOptions`; the rules are the same for all:
//  - redirects are followed here, hop by hop, so that each address is
//    checked: its scheme against `schemes`, and credential headers stay
//    with the host they were given for (dropped when a redirect leaves it);
//  - a credential never goes over plain http to another computer: such a
//    request is refused before anything is sent;
//  - the proxy follows proxy.h's rule, per address;
//  - `stop` is polled while the transfer waits, and ends it within 50 ms
//    (at once when `stop_fd` becomes readable);
//  - nothing is ever logged (no verbose mode: its trace would hold the
//    credentials), and header values with control characters are refused.
// The final answer's head is handed over before any byte of its body, then
// the body chunk by chunk, so nothing is held in memory as a whole.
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

#include "core/base/result.h"
#include "core/download/proxy.h"

namespace lumora::download {

inline constexpr std::string_view kTooManyRedirects = "error following redirect: too many redirects";
inline constexpr std::string_view kBadRedirect = "error following redirect: invalid location";
inline constexpr std::string_view kBadAddress = "the address cannot be read";
inline constexpr std::string_view kBadHeaderValue = "a request header value holds control characters";
inline constexpr std::string_view kCredentialInClear =
    "refusing to send credentials over plain http to a host other than this computer: use https";
// "no data moved for <n> seconds"
std::string stalled_text(std::chrono::seconds limit);

// Which addresses a client may ask, the first and every redirect.
enum class Schemes {
  https,                      // HTTPS only
  https_or_loopback_http,     // HTTPS, or plain http to this computer
  http_or_https,              // either, anywhere (credentials still never in clear off this computer)
};

struct Header {
  std::string name;
  std::string value;
};

// Whether two header names are the same: ASCII letters compared without case.
bool same_header_name(std::string_view a, std::string_view b);

// A request header; a credential is dropped when a redirect leaves the
// origin (scheme, host and port) it was given for.
struct RequestHeader {
  std::string name;
  std::string value;
  bool credential = false;
};

// Trust for HTTPS. Without either, the system's roots.
struct Trust {
  std::optional<std::filesystem::path> ca_file;  // roots read from this file instead
  std::optional<std::string> ca_pem;             // or these certificates (PEM), in memory
};

// The file SSL_CERT_FILE names, when it is set: OpenSSL's own convention,
// which libcurl's compiled-in bundle would otherwise hide.
std::optional<std::filesystem::path> ssl_cert_file_from_env();

// The system's roots followed by the authorities in `extra` (PEM): the
// extra ones join the system's, they do not replace them. Fails with
// "cannot read the certificate file …" or "no certificate in …".
Result<std::string> system_roots_with(const std::filesystem::path& extra);

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_limit{std::chrono::seconds(20)};
  // A transfer that moves no byte, either way, for this long is given up.
  std::optional<std::chrono::seconds> stall_limit;
  // The whole exchange, redirects and body included.
  std::optional<std::chrono::milliseconds> whole_limit;
  Schemes schemes = Schemes::https;
  int redirect_limit = 10;  // redirects followed; one more fails
  // Unset: read from the environment for each request, and without a
  // variable the system's settings through `system_proxy`.
  std::optional<ProxySettings> proxies;
  SystemProxyLookup system_proxy = nullptr;
  // A proxy has no business with this computer's own services.
  bool loopback_direct = false;
  Trust trust;
  // Whether to give up now; polled at least every 50 ms while waiting.
  std::function<bool()> stop;
  int stop_fd = -1;  // readable once `stop` may answer true: the wait ends at once
};

// One part of a multipart form.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string_view data;  // must outlive the request
  // Called as each slice of `slice_size` bytes is handed to the transfer,
  // with the offset just past it and the total.
  std::size_t slice_size = 256 * 1024;
  std::function<void(std::uint64_t end, std::uint64_t total)> on_slice;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> length;  // the declared Content-Length
  std::vector<Header> headers;          // as they came, names as sent
};

struct HttpRequest {
  std::string url;
  std::vector<RequestHeader> headers;
  // A POST of this multipart form when set, else a GET. A POST is never
  // redirected: a 3xx answer is handed over as it is.
  std::optional<std::vector<FormPart>> form;
  // Once, for the final answer (after redirects), before its body; an error
  // ends the exchange and becomes its error.
  std::function<Status(const ResponseHead& head)> on_head;
  std::function<Status(std::string_view chunk)> on_chunk;
};

enum class HttpFailure {
  none,
  refused,   // nothing was sent to that address: see `refusal`
  request,   // no answer: address, connection, proxy, TLS, a limit before the head, redirects
  body,      // the answer began, then its body broke off (cut, reset, stalled, a limit)
  handler,   // on_head or on_chunk answered an error: `error` is its text
  stopped,   // `stop` answered true
};

enum class Refusal {
  none,
  scheme,           // the address's scheme is not allowed
  redirect_scheme,  // a redirect's is not
  credential_in_clear,
  header_value,
  address,          // the address does not parse
};

struct HttpResult {
  HttpFailure failure = HttpFailure::none;
  Refusal refusal = Refusal::none;
  std::string error;
  ResponseHead head;       // of the final answer, when one came
  bool head_given = false;
  bool stalled = false;    // the stall limit ended it
  bool ok() const { return failure == HttpFailure::none; }
};

// A client keeps its connections between requests (redirect hops and the
// requests of one sync operation reuse them). One request at a time.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpOptions& options() const;
  HttpResult send(const HttpRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the address's scheme and host are allowed by `schemes`.
bool url_allowed(std::string_view url, Schemes schemes);

// Whether the host names this computer: localhost, ::1 or 127.0.0.0/8
// written as four decimal parts (brackets and a final dot allowed).
bool is_loopback_host(std::string_view host);

}  // namespace lumora::download
