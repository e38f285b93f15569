// A fake of the public code host, ours, on loopback: it answers GET requests
// over HTTPS (certificate from a test CA) or plain HTTP with replies the test
// sets per path (status, body, length or chunked, chunk sizes and pauses, a
// body cut short), and records every request. One request per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fakes/code_host/connect_proxy.h"
#include "tests/fakes/code_host/loopback.h"
#include "tests/fakes/code_host/test_ca.h"

namespace lumora::fakes {

struct Reply {
  Reply(int status_code = 200, std::string content = {}) : status(status_code), body(std::move(content)) {}

  int status = 200;
  std::string body;
  bool announce_length = true;  // Content-Length, else chunked encoding
  std::size_t chunk_size = 0;   // 0: the body in one write
  std::chrono::milliseconds chunk_pause{0};
  std::chrono::milliseconds head_delay{0};  // before anything is sent
  std::optional<std::size_t> cut_after;     // close after this many body bytes
  std::vector<std::pair<std::string, std::string>> headers;
};

struct RequestHead {
  std::string method;
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

// The request line and headers of an HTTP/1.1 request head (without the
// blank line that ends it).
RequestHead parse_head(const std::string& head);

class FakeCodeHost {
 public:
  using Handler = std::function<Reply(const RequestHead&)>;

  explicit FakeCodeHost(bool tls = true);
  ~FakeCodeHost();
  FakeCodeHost(const FakeCodeHost&) = delete;
  FakeCodeHost& operator=(const FakeCodeHost&) = delete;

  int port() const { return listener_->port(); }
  // "https://127.0.0.1:<port>" (or http), or with another loopback name.
  std::string base(const std::string& host = "127.0.0.1") const;
  const TestCa& ca() const { return ca_; }
  void write_ca_file(const std::filesystem::path& file) const;

  // Replies by exact path (without query); anything else gets 404.
  void route(const std::string& path, Reply reply);
  void route(const std::string& path, Handler handler);
  void clear_routes();

  std::vector<RequestHead> requests() const;
  std::size_t request_count() const;

 private:
  void serve(int fd);

  bool tls_;
  TestCa ca_;
  void* ssl_ctx_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<RequestHead> log_;
  std::unique_ptr<LoopbackListener> listener_;  // last: stopped before the rest goes
};

}  // namespace lumora::fakes
