// The system's proxy settings for the core's downloads: GIO's resolver, which
// follows the desktop's configuration (GNOME settings, libproxy and so on).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::desktop {

// The proxy libcurl should use for `url`, or nothing for a direct connection.
std::optional<std::string> gio_system_proxy(const std::string& url);

// One entry of GIO's answer in libcurl's terms: "" for "direct://", the URL
// for a proxy scheme libcurl speaks ("socks://" meaning SOCKS 5), nothing
// for a scheme it does not.
std::optional<std::string> curl_proxy_from_gio(std::string_view uri);

}  // namespace lumora::desktop
