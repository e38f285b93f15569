/*
 * Asks GIO which proxies apply to a URL and returns the first entry that curl_proxy_from_gio can
 * map. GIO lists them in order of preference, so the loop skips unmappable entries and stops at
 * the first usable one, whether proxy or direct.
 */
#include "desktop/system_proxy_gtk.h"

#include <gio/gio.h>

namespace lumora::desktop {

std::optional<std::string> curl_proxy_from_gio(std::string_view uri) {
  if (uri.starts_with("direct://")) return std::string();
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
    if (uri.starts_with(scheme)) return std::string(uri);
  if (uri.starts_with("socks://")) return "socks5://" + std::string(uri.substr(8));
  return std::nullopt;
}

std::optional<std::string> gio_system_proxy(const std::string& url) {
  // The default resolver is shared and safe to use from any thread.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!proxies) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  for (gchar** entry = proxies; *entry; ++entry) {
    auto mapped = curl_proxy_from_gio(*entry);
    if (!mapped) continue;
    if (!mapped->empty()) chosen = std::move(*mapped);
    break;
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace lumora::desktop
