// Which proxy a request goes through, one rule for every client: the proxy
// variables of the environment as a shell user sets them (HTTPS_PROXY or
// https_proxy, HTTP_PROXY or http_proxy, ALL_PROXY or all_proxy, NO_PROXY or
// no_proxy; the upper-case name first), and without any of them the system's
// settings, which the desktop host adds as a `SystemProxy` hook. Without a
// lookup the request goes direct.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace lumora::download {

enum class ProxyScope { https, http, all };

struct ProxyRule {
  std::string url;    // normalised
  std::string label;  // the variable it came from, e.g. "https_proxy"
  ProxyScope applies_to = ProxyScope::all;
};

// The system's proxy URL for a request to `url` ("http://proxy:3128",
// "socks5://…"), or nothing for a direct connection. Called from worker threads.
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

// What the host adds (`Backend::add_hook`) so that requests without a proxy
// variable follow the desktop's settings.
struct SystemProxy {
  SystemProxyLookup lookup;
};

struct ProxySettings {
  std::vector<ProxyRule> rules;  // empty: the system's settings decide
  std::optional<std::string> no_proxy;
  SystemProxyLookup system = nullptr;  // asked while `rules` is empty
};

// (name, trimmed value) of the first of the two variables that is set to a
// non-blank, valid text.
std::optional<std::pair<std::string, std::string>> first_env_value(const char* upper, const char* lower);

// Trimmed; nothing when blank; "http://" put in front when it has no scheme.
std::optional<std::string> normalize_proxy_url(std::string_view text);

// The URL with user name and password shown as "***"; "<invalid proxy URL>"
// when it does not parse.
std::string redacted_proxy_url(const std::string& url);

// Whether libcurl can use the URL as a proxy: a supported scheme and a host.
Status check_proxy_url(const std::string& url);

// The proxy rules of the environment, in order, with the HTTPS fallback rule
// first when only an HTTP rule is set.
std::vector<ProxyRule> proxy_rules_from_env();

ProxySettings proxy_settings_from_env(SystemProxyLookup system = nullptr);

// The proxy a request to `url` goes through ("" for a direct connection).
std::string proxy_for(const ProxySettings& settings, const std::string& url);

}  // namespace lumora::download
