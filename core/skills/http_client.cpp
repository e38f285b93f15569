/*
 * Adapts the core's download client to what the skills code needs. Building a client reads the
 * proxy settings and the extra certificates once and keeps them as plain data. Each GET then turns
 * that data into a fresh core client, sends one request and maps the core's failure kinds onto the
 * smaller set used here. Proxy rules are checked while building, so a malformed one fails before a
 * request goes out.
 */
#include "core/skills/http_client.h"

#include "core/skills/install_log.h"

namespace lumora::skills {
namespace {

// Answers null for a code without an entry, which `status_text` turns into its placeholder.
const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

// 404 gives "404 Not Found"; 299 has no entry and gives "299 <unknown status code>".
std::string status_text(long code) {
  const char* reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

// `log` may be null, and then the client is built silently. Rules from the environment take the
// checked path; the system lookup is only stored, to be asked later for each request.
Result<HttpClient> build_skills_http_client(const Backend& backend, long timeout_secs, const OperationContext* log,
                                            const SkillsSettings& settings) {
  HttpClient client;
  client.timeout_secs = timeout_secs;
  download::ProxySettings proxies = download::proxy_settings_from_env(backend.hook<download::SystemProxy>().lookup);
  client.rules = std::move(proxies.rules);
  client.no_proxy = std::move(proxies.no_proxy);
  client.system_proxy = std::move(proxies.system);

  // All rules are logged before the first is checked, so the log already shows the full set when
  // one of them fails. Both the log and the error carry the redacted address, as a proxy URL can
  // hold a password.
  if (!client.rules.empty()) {
    if (log)
      for (const ProxyRule& rule : client.rules)
        emit_log(*log, "Using proxy from " + rule.label + ": " + redacted_proxy_url(rule.url));
    for (const ProxyRule& rule : client.rules) {
      auto checked = download::check_proxy_url(rule.url);
      if (!checked.ok())
        return fail("Invalid proxy from " + rule.label + " (" + redacted_proxy_url(rule.url) + "): " +
                    checked.error());
    }
  } else if (log) {
    emit_log(*log, "Using system proxy settings when available");
  }

  // Without an extra file `ca_bundle` stays unset. With one, a bundle that can't be built fails
  // the whole client instead of going on without the extra certificates.
  if (settings.extra_ca_file) {
    auto bundle = download::system_roots_with(*settings.extra_ca_file);
    if (!bundle.ok()) return fail("Failed to create download client: " + bundle.error());
    client.ca_bundle = std::move(bundle).value();
  }
  return client;
}

// Builds the same settings from the same three fields as `http_get`, so the answer matches what a
// request would use. Keep the two in step.
std::string proxy_for(const HttpClient& client, const std::string& url) {
  return download::proxy_for(download::ProxySettings{client.rules, client.no_proxy, client.system_proxy}, url);
}

// Blocks until the request ends. The core client lives only inside this call, which is why the
// lambdas below can hold `handlers` and `stop` by reference.
HttpOutcome http_get(const HttpClient& client, const std::string& url, std::string_view user_agent,
                     const HttpHandlers& handlers, const Stop& stop) {
  download::HttpOptions options;
  options.user_agent = std::string(user_agent);
  options.connect_limit = std::chrono::seconds(client.connect_timeout_secs);
  // A limit of zero or less is not passed on, so the option keeps the core's default.
  if (client.timeout_secs > 0) options.whole_limit = std::chrono::seconds(client.timeout_secs);
  options.schemes = download::Schemes::http_or_https;
  options.redirect_limit = static_cast<int>(kRedirectLimit);
  options.proxies = download::ProxySettings{client.rules, client.no_proxy, client.system_proxy};
  options.trust.ca_pem = client.ca_bundle;
  // Any interruption, be it the time limit or the shutdown, ends the request as `stopped`, which
  // becomes `interrupted` below. The caller asks its `Stop` which of the two it was.
  options.stop = [&stop] { return stop.check() != Interruption::none; };
  options.stop_fd = stop.shutdown_fd();

  // A handler's "no" is told apart by its failure kind; its reason stays with the caller.
  download::HttpRequest request;
  request.url = url;
  // The wrappers are set only for handlers that exist, since calling an empty `std::function`
  // throws.
  if (handlers.on_head) {
    request.on_head = [&](const HttpHead& head) -> Status { return handlers.on_head(head) ? Status() : fail(""); };
  }
  if (handlers.on_chunk) {
    request.on_chunk = [&](std::string_view chunk) -> Status {
      return handlers.on_chunk(chunk) ? Status() : fail("");
    };
  }
  const download::HttpResult result = download::HttpClient(std::move(options)).send(request);
  HttpOutcome outcome;
  // The two enums share a name but not their values, so each kind is mapped by hand. `refused` and
  // `request` both count as `send`.
  switch (result.failure) {
    case download::HttpFailure::none: break;
    case download::HttpFailure::stopped: outcome.failure = HttpFailure::interrupted; break;
    case download::HttpFailure::handler: outcome.failure = HttpFailure::by_handler; break;
    case download::HttpFailure::body: outcome.failure = HttpFailure::body; break;
    case download::HttpFailure::refused:
    case download::HttpFailure::request: outcome.failure = HttpFailure::send; break;
  }
  // Only these two kinds carry the client's text. After `interrupted` or `by_handler` the error
  // stays empty, and the caller supplies its own reason.
  if (outcome.failure == HttpFailure::send || outcome.failure == HttpFailure::body) outcome.error = result.error;
  return outcome;
}

}  // namespace lumora::skills
