/*
 * Carries the sync service's requests over the core's download client and turns its results back
 * into the sync types. create fixes the policy (schemes, redirect limit, time limits, proxy,
 * cancel) once for the life of the client. send copies a request into the core's form, wraps its
 * two callbacks, runs the exchange to its end, and then has outcome_of and error_of translate how
 * it ended.
 */
#include "core/sync/client.h"

#include <cstdlib>

#include "core/sync/text.h"

namespace lumora::sync {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{15000};
constexpr int kMaxRedirects = 10;
constexpr std::string_view kBadUrl = "builder error: relative URL without a base";

// The refusal is read only when the failure is `refused`. A bad header value or address then
// counts as a request that could not be made; other refusals become Outcome::refused, for which
// error_of has a fixed text.
HttpExchange::Outcome outcome_of(const download::HttpResult& result) {
  using Outcome = HttpExchange::Outcome;
  switch (result.failure) {
    case download::HttpFailure::none: return Outcome::complete;
    case download::HttpFailure::body: return Outcome::broken_off;
    case download::HttpFailure::handler: return Outcome::stopped;
    case download::HttpFailure::stopped: return Outcome::cancelled;
    case download::HttpFailure::request: return Outcome::no_response;
    case download::HttpFailure::refused: break;
  }
  switch (result.refusal) {
    case download::Refusal::header_value:
    case download::Refusal::address: return Outcome::no_response;
    default: return Outcome::refused;
  }
}

std::string error_of(const download::HttpResult& result, HttpExchange::Outcome outcome) {
  if (outcome == HttpExchange::Outcome::refused) return std::string(kPlainHttpRefused);
  if (result.refusal == download::Refusal::address) return std::string(kBadUrl);
  return result.error;
}

}  // namespace

// The first header of that name decides: if its value holds a byte outside the range, the answer
// is nothing, even when a later header of the same name would pass.
std::optional<std::string> HttpHeaders::visible(std::string_view name) const {
  for (const HttpHeader& h : list) {
    if (!download::same_header_name(h.name, name)) continue;
    // Read as unsigned, a byte such as 0xC3 compares above 0x7E; as a signed char it would be
    // negative.
    for (unsigned char c : h.value) {
      if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
    }
    return h.value;
  }
  return std::nullopt;
}

ClientSettings client_settings_from_environment() {
  ClientSettings settings;
  // A variable set to the empty text counts as unset.
  if (const char* file = std::getenv(std::string(kCaFileSetting).c_str()); file && *file) settings.ca_file = file;
  return settings;
}

bool url_allowed(std::string_view text) {
  return download::url_allowed(text, download::Schemes::https_or_loopback_http);
}

struct HttpClient::State {
  download::HttpClient client;
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const ClientSettings& settings, CancelFlag cancel) {
  download::HttpOptions options;
  options.user_agent = std::string(kUserAgent);
  options.connect_limit = kConnectLimit;
  options.stall_limit = settings.stall_limit;
  options.schemes = download::Schemes::https_or_loopback_http;
  options.redirect_limit = kMaxRedirects;
  options.loopback_direct = true;
  options.trust.ca_file = settings.ca_file;
  options.system_proxy = settings.system_proxy;
  options.stop = [cancel = std::move(cancel)] { return is_cancelled(cancel); };
  return HttpClient(std::make_unique<State>(State{download::HttpClient(std::move(options))}));
}

HttpExchange HttpClient::send(const HttpRequest& request) {
  HttpExchange exchange;
  download::HttpRequest http;
  http.url = request.url;
  for (const HttpHeader& h : request.headers) {
    // The key goes only where it was sent first, and never in clear.
    http.headers.push_back({h.name, h.value, download::same_header_name(h.name, "authorization")});
  }
  // A GET ignores `parts`.
  if (request.method != "GET") http.form = request.parts;
  http.on_head = [&](const download::ResponseHead& head) -> Status {
    if (!request.on_response) return {};
    // The empty text is just a signal to stop: a caller that returns false keeps its own reason,
    // as fetch_project_zip does in `refused`.
    return request.on_response(head.status, HttpHeaders{head.headers}) ? Status() : fail("");
  };
  http.on_chunk = [&](std::string_view piece) -> Status {
    if (!request.on_body) {
      exchange.body.append(piece);
      return {};
    }
    return request.on_body(piece) ? Status() : fail("");
  };
  const download::HttpResult result = state_->client.send(http);
  exchange.outcome = outcome_of(result);
  exchange.status = result.head.status;
  exchange.headers.list = result.head.headers;
  if (exchange.outcome != HttpExchange::Outcome::complete) exchange.error = error_of(result, exchange.outcome);
  return exchange;
}

}  // namespace lumora::sync
