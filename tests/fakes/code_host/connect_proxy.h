// A CONNECT proxy stub on loopback, and the proxy variables a user behind a
// proxy sets, for the tests of every downloader that must work through one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/code_host/loopback.h"

namespace lumora::fakes {

// A proxy stub: records each CONNECT target ("127.0.0.1:443") and either
// refuses it with 502 or opens the tunnel and relays bytes both ways.
class ConnectProxy {
 public:
  explicit ConnectProxy(bool tunnel = false);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return listener_->port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> targets() const;

 private:
  void serve(int fd);

  bool tunnel_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::unique_ptr<LoopbackListener> listener_;
};

// Proxy variables as a user behind a proxy sets them ("https_proxy" alone),
// the ones there before restored afterwards.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy);
  ~ProxyVariables();
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace lumora::fakes
