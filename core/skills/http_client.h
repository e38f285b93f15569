// The HTTP client of the skills downloads, on the core's one client
// (core/download/http.h): time limits, proxies taken from the environment
// (else the system's), extra trusted authorities, plain http allowed, and
// one GET that gives up at once when its `Stop` fires.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/download/http.h"
#include "core/download/proxy.h"
#include "core/skills/settings.h"
#include "core/skills/stop.h"
#include "core/skills/system_proxy.h"

namespace lumora::skills {

inline constexpr long kConnectTimeoutSecs = 20;
inline constexpr long kRedirectLimit = 10;

using download::first_env_value;
using download::normalize_proxy_url;
using download::proxy_rules_from_env;
using download::ProxyRule;
using download::ProxyScope;
using download::redacted_proxy_url;

// "404 Not Found": the code and its standard reason phrase
// ("<unknown status code>" without one).
std::string status_text(long code);

struct HttpClient {
  long connect_timeout_secs = kConnectTimeoutSecs;
  long timeout_secs = 0;  // the whole request, body included
  std::vector<ProxyRule> rules;
  std::optional<std::string> no_proxy;
  // Certificates in PEM trusted for this client: the system's and the extra ones.
  std::optional<std::string> ca_bundle;
  // Asked per request while no proxy variable is set: the host's hook when
  // the client was built.
  download::SystemProxyLookup system_proxy = nullptr;
};

// With `log`, one "Using proxy from …" line per rule, or "Using system proxy
// settings when available". Fails with "Invalid proxy from …" or "Failed to
// create download client: …".
Result<HttpClient> build_skills_http_client(const Backend& backend, long timeout_secs, const OperationContext* log,
                                            const SkillsSettings& settings);

// The proxy a request to `url` goes through ("" for a direct connection).
std::string proxy_for(const HttpClient& client, const std::string& url);

using HttpHead = download::ResponseHead;

struct HttpHandlers {
  // The final response's head; returning false ends the request there.
  std::function<bool(const HttpHead&)> on_head;
  // One piece of the body as it arrives; returning false ends the request.
  std::function<bool(std::string_view)> on_chunk;
};

enum class HttpFailure {
  none,
  send,         // no response: connection, proxy, TLS, time limit before the head
  body,         // the body broke off (its time limit included)
  by_handler,   // a handler returned false
  interrupted,  // the Stop fired while waiting
};

struct HttpOutcome {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // the client's description of a send or body failure
};

HttpOutcome http_get(const HttpClient& client, const std::string& url, std::string_view user_agent,
                     const HttpHandlers& handlers, const Stop& stop);

}  // namespace lumora::skills
