/*
 * Turns the proxy variables of the environment into an ordered list of rules and picks the proxy
 * for an address from it. The environment is read once into a ProxySettings value; proxy_for then
 * works from that value alone, takes the first rule that serves the scheme, and asks the system
 * lookup only while the list is empty. Rules are stored normalised but not parsed, so checking an
 * address is a separate step that, like redacting one, goes through libcurl's URL parser.
 */
#include "core/download/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core/base/json.h"
#include "core/base/unicode_text.h"
#include "core/download/url.h"

namespace lumora::download {
namespace {

constexpr std::string_view kInvalidProxyUrl = "<invalid proxy URL>";

// Parses a URL of any scheme; the error is libcurl's description.
Result<CurlUrl> parse_any_url(const std::string& text) {
  curl_global_once();
  CurlUrl url(curl_url());
  if (!url) return fail("out of memory");
  // The flag lets through schemes libcurl has no transfer protocol for; without it they would fail
  // here and check_proxy_url could not judge them against its own list.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> first_env_value(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // Blank or non-UTF-8 text counts as unset, so the search moves on: HTTPS_PROXY="  " with
    // https_proxy="p:1" gives ("https_proxy", "p:1").
    if (!value || !is_valid_utf8(value)) continue;
    const std::string_view trimmed = trim_unicode(value);
    if (!trimmed.empty()) return std::make_pair(std::string(name), std::string(trimmed));
  }
  return std::nullopt;
}

std::optional<std::string> normalize_proxy_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "http://" + std::string(trimmed);
}

std::string redacted_proxy_url(const std::string& text) {
  auto url = parse_any_url(text);
  // Text that does not parse is replaced whole, since a password could sit anywhere in it.
  if (!url.ok()) return std::string(kInvalidProxyUrl);
  // A password is hidden even without a user name: it is a secret either way.
  if (!url_part(url->get(), CURLUPART_USER).value_or("").empty())
    curl_url_set(url->get(), CURLUPART_USER, "***", 0);
  if (url_part(url->get(), CURLUPART_PASSWORD)) curl_url_set(url->get(), CURLUPART_PASSWORD, "***", 0);
  return url_part(url->get(), CURLUPART_URL).value_or(std::string(kInvalidProxyUrl));
}

Status check_proxy_url(const std::string& text) {
  auto url = parse_any_url(text);
  if (!url.ok()) return fail(url.error());
  const std::string scheme = lower_ascii(url_part(url->get(), CURLUPART_SCHEME).value_or(""));
  constexpr std::string_view supported[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(supported), std::end(supported), scheme) == std::end(supported))
    return fail("unsupported proxy scheme \"" + scheme + "\"");
  if (url_part(url->get(), CURLUPART_HOST).value_or("").empty()) return fail("proxy URL has no host");
  return {};
}

std::vector<ProxyRule> proxy_rules_from_env() {
  std::vector<ProxyRule> rules;
  struct Source {
    const char* upper;
    const char* lower;
    ProxyScope scope;
  };
  // This order becomes the rule order, and proxy_for stops at the first match: a specific variable
  // must come before ALL_PROXY or it would never be reached.
  for (const Source& s : {Source{"HTTPS_PROXY", "https_proxy", ProxyScope::https},
                          Source{"HTTP_PROXY", "http_proxy", ProxyScope::http},
                          Source{"ALL_PROXY", "all_proxy", ProxyScope::all}}) {
    auto found = first_env_value(s.upper, s.lower);
    if (!found) continue;
    if (auto url = normalize_proxy_url(found->second)) rules.push_back(ProxyRule{*url, found->first, s.scope});
  }
  const auto has = [&](ProxyScope scope) {
    return std::any_of(rules.begin(), rules.end(), [&](const ProxyRule& r) { return r.applies_to == scope; });
  };
  // Many set http_proxy alone and mean it for everything.
  if (has(ProxyScope::http) && !has(ProxyScope::https) && !has(ProxyScope::all)) {
    const auto http = std::find_if(rules.begin(), rules.end(),
                                   [](const ProxyRule& r) { return r.applies_to == ProxyScope::http; });
    ProxyRule fallback{http->url, http->label + " (HTTPS fallback)", ProxyScope::https};
    rules.insert(rules.begin(), std::move(fallback));
  }
  return rules;
}

ProxySettings proxy_settings_from_env(SystemProxyLookup system) {
  ProxySettings settings;
  settings.system = std::move(system);
  settings.rules = proxy_rules_from_env();
  // Presence alone decides here, so an empty NO_PROXY still hides no_proxy.
  if (const char* upper = std::getenv("NO_PROXY")) settings.no_proxy = upper;
  else if (const char* lower = std::getenv("no_proxy")) settings.no_proxy = lower;
  return settings;
}

std::string proxy_for(const ProxySettings& settings, const std::string& url) {
  // One rule is enough to silence the system lookup: with HTTPS_PROXY alone, an http address
  // matches nothing below and goes direct. `no_proxy` is not consulted here.
  if (settings.rules.empty()) return settings.system ? settings.system(url).value_or("") : "";
  const auto scheme_end = url.find("://");
  // Without "://" the scheme is empty, which only an `all` rule serves.
  const std::string scheme = lower_ascii(url.substr(0, scheme_end == std::string::npos ? 0 : scheme_end));
  for (const ProxyRule& rule : settings.rules) {
    const bool serves = rule.applies_to == ProxyScope::all ||
                        (rule.applies_to == ProxyScope::https && scheme == "https") ||
                        (rule.applies_to == ProxyScope::http && scheme == "http");
    if (serves) return rule.url;
  }
  return "";
}

}  // namespace lumora::download
