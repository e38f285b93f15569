// The system's proxy settings, used when no proxy variable is set. The core
// knows no desktop library: the host adds this hook (GIO's resolver) right
// after opening the backend; without one every request goes direct.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumora::skills {

struct SystemProxy {
  // The proxy URL for a request to `url` ("http://proxy:3128", "socks5://…"),
  // or nothing for a direct connection. Called from worker threads.
  std::function<std::optional<std::string>(const std::string& url)> lookup;
};

}  // namespace lumora::skills
