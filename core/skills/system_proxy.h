// The system's proxy settings, used when no proxy variable is set. The core
// knows no desktop library: the host installs the lookup (GIO's resolver)
// at start-up; without one every request goes direct.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumora::skills {

// The proxy URL for a request to `url` ("http://proxy:3128", "socks5://…"),
// or nothing for a direct connection. Called from worker threads.
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

void set_system_proxy_lookup(SystemProxyLookup lookup);
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace lumora::skills
