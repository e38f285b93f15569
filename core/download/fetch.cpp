/*
 * Runs one GET through a short-lived HttpClient and restates its result in the terms of a
 * download. fetch turns the options into HttpOptions, sends the request with the caller's handlers
 * and has fetch_error map a failure to a stage and a text. The handlers run on the calling thread,
 * inside send.
 */
#include "core/download/fetch.h"

#include "core/download/http.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::download {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

FetchError fetch_error(const HttpResult& result) {
  switch (result.failure) {
    case HttpFailure::refused:
      // The two scheme refusals get fixed texts in place of the client's own, which quotes the
      // address.
      if (result.refusal == Refusal::scheme) return FetchError{Stage::request, std::string(kHttpsOnly)};
      if (result.refusal == Refusal::redirect_scheme) return FetchError{Stage::request, std::string(kRedirectNotHttps)};
      return FetchError{Stage::request, result.error};
    case HttpFailure::handler: return FetchError{Stage::refused, result.error};
    case HttpFailure::stopped: return FetchError{Stage::shutdown, std::string(kStoppedAtShutdown)};
    case HttpFailure::body: return FetchError{Stage::body, result.error};
    case HttpFailure::request:
    case HttpFailure::none: break;
  }
  return FetchError{Stage::request, result.error};
}

}  // namespace

bool is_https(std::string_view url) { return starts_with_nocase(url, "https://"); }

Fetched fetch(const FetchOptions& options, const FetchHandlers& handlers) {
  Fetched out;
  // Refused before the address is even read: nothing else is worth saying.
  if (!is_https(options.url)) {
    out.error = FetchError{Stage::request, std::string(kHttpsOnly)};
    return out;
  }
  HttpOptions http;
  http.user_agent = options.user_agent;
  http.connect_limit = options.connect_timeout;
  http.stall_limit = options.stall_timeout;
  http.schemes = Schemes::https;
  http.redirect_limit = static_cast<int>(options.max_redirects);
  http.system_proxy = options.system_proxy;
  http.trust.ca_file = options.ca_file ? options.ca_file : ssl_cert_file_from_env();
  if (const runtime::ShutdownSignal* shutdown = options.shutdown) {
    // The callback is asked between polls and the descriptor cuts a poll short. The signal is
    // borrowed until send returns.
    http.stop = [shutdown] { return shutdown->raised(); };
    http.stop_fd = shutdown->fd();
  }
  HttpRequest request;
  request.url = options.url;
  request.on_head = handlers.on_head;
  request.on_chunk = handlers.on_chunk;
  HttpResult result = HttpClient(std::move(http)).send(request);
  // Set before the error test, so a body that broke off still leaves the head of its response.
  out.head = result.head;
  if (!result.ok()) out.error = fetch_error(result);
  return out;
}

}  // namespace lumora::download
