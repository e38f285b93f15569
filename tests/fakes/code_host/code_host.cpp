/*
 * Serves HTTP on loopback for tests: a listener's accept thread hands each connection to a worker
 * thread, which reads one request head, records it under a mutex and either sends a scripted reply
 * or relays a tunnel. The fakes give the listener a callback that captures `this`, so whatever the
 * callback uses must be ready before the listener starts and must outlive it. Stopping works
 * through one atomic flag that the waits and loops poll, followed by a shutdown of the open
 * sockets, which wakes workers blocked in a read. ProxyVariables stands apart and only swaps
 * environment variables for its lifetime.
 */
#include "tests/fakes/code_host/code_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lumora::fakes {
namespace {

// The port stays 0 in the zeroed address, so the kernel picks a free one; getsockname then reads
// it back into `port`. Tests running side by side therefore don't compete for a fixed port.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Plain or TLS reads and writes on one connection.
struct Connection {
  int fd;
  SSL* ssl = nullptr;

  // Either branch gives a positive byte count, or zero or less at end of stream or on error, so
  // callers need a single test.
  long read_some(char* buffer, std::size_t size) {
    if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }
  bool write_all(std::string_view data) {
    // A send may accept only part of the data, so the rest is retried. Empty data succeeds without
    // a call, which keeps a zero length away from SSL_write.
    while (!data.empty()) {
      const long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                         : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// The request head, or nothing when the peer went away first.
std::optional<std::string> read_head(Connection& c) {
  std::string head;
  char buffer[4096];
  // The whole head is searched after each read because the blank line may be split between two
  // reads. The limit is tested before a read, so the head can exceed 65536 by up to one buffer.
  // Bytes after the blank line are dropped.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return std::nullopt;
    const long n = c.read_some(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head.substr(0, head.find("\r\n\r\n"));
}

// Sleeps in slices of at most 5 ms, so a listener being destroyed isn't held up by a long scripted
// delay. A zero total returns at once.
void pause_unless(const std::atomic<bool>& stopping, std::chrono::milliseconds total) {
  const auto end = std::chrono::steady_clock::now() + total;
  while (!stopping.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(5), total));
}

// Chunked encoding gives sizes in hexadecimal: 4096 becomes "1000".
std::string hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

void send_reply(Connection& c, const Reply& reply, const std::atomic<bool>& stopping) {
  pause_unless(stopping, reply.head_delay);
  if (stopping.load()) return;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nConnection: close\r\n";
  // The announced length is that of the full body even when cut_after shortens it: with 10 bytes
  // and a cut after 4, the client is told 10 and gets 4.
  if (reply.announce_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  else head += "Transfer-Encoding: chunked\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!c.write_all(head)) return;
  const std::size_t limit = reply.cut_after ? std::min(*reply.cut_after, reply.body.size()) : reply.body.size();
  // With a limit of 10 and a chunk_size of 4, the loop sends 4, 4 and 2 bytes and pauses after the
  // first two pieces only. A chunk_size of 0 makes the step the whole limit.
  const std::size_t step = reply.chunk_size ? reply.chunk_size : std::max<std::size_t>(limit, 1);
  for (std::size_t offset = 0; offset < limit; offset += step) {
    if (stopping.load()) return;
    const std::string_view piece = std::string_view(reply.body).substr(offset, std::min(step, limit - offset));
    const std::string framed =
        reply.announce_length ? std::string(piece) : hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
    if (!c.write_all(framed)) return;
    if (offset + step < limit) pause_unless(stopping, reply.chunk_pause);
  }
  // The zero-sized chunk marks a complete body. It is left out whenever cut_after is set, even to
  // a value past the end of the body, so the client sees a broken transfer.
  if (!reply.cut_after && !reply.announce_length) c.write_all("0\r\n\r\n");
}

// Ends a listener while `listener` still points at it: its workers, joined
// on the way, still reach it through that pointer (a tunnel closing its far
// end), and reset() would have cleared it first.
void end_listener(std::unique_ptr<LoopbackListener>& listener) {
  delete listener.get();
  (void)listener.release();
}

}  // namespace

RequestHead parse_head(const std::string& head) {
  RequestHead request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, giving 6 characters from position 4:
  // "/a?b=1". With a single space the length wraps round to npos and the target is the rest of the
  // line.
  request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    // A line without a colon is skipped, and the loop still moves on because line_end was already
    // advanced.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // A repeated header keeps its last value.
    request.headers[name] = value;
  }
  return request;
}

LoopbackListener::LoopbackListener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  // A client that hangs up mid-body must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The socket must be listening, and port_ set, before the thread that polls it starts.
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] {
    while (!stopping_.load()) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for this thread to notice the flag;
      // a bare accept could block for good.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // The descriptor is registered before its worker exists, so the worker's close() finds it in
      // the set. Finished threads stay in workers_ until the destructor joins them.
      open_.insert(fd);
      workers_.emplace_back([this, fd] {
        serve_(fd);
        close(fd);
      });
    }
  });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  // The acceptor goes first: after this no connection or worker can be added, so the passes over
  // open_ and workers_ miss none.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes a blocked worker but leaves the descriptor for that worker to close. The lock
    // is released before the joins, since workers need it in close() and would otherwise deadlock.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_fd_);
}

void LoopbackListener::track(int fd) {
  std::lock_guard lock(mutex_);
  open_.insert(fd);
}

void LoopbackListener::close(int fd) {
  std::lock_guard lock(mutex_);
  // Erasing and closing under one lock means a descriptor is closed once, and the destructor can't
  // shut down a number the system has already reused.
  if (open_.erase(fd)) ::close(fd);
}

FakeCodeHost::FakeCodeHost(bool tls) : tls_(tls) {
  if (tls_) {
    ca_ = make_test_ca();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // These memory BIOs read straight from the strings in ca_ without copying them.
    BIO* cert_bio = BIO_new_mem_buf(ca_.server_cert_pem.data(), static_cast<int>(ca_.server_cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(ca_.server_key_pem.data(), static_cast<int>(ca_.server_key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
      throw std::runtime_error("fake code host: TLS set-up failed");
    // The context holds its own references to the certificate and key, so the local ones are
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    ssl_ctx_ = ctx;
  }
  // Comes last because a connection may be served at once, and serve() reads ssl_ctx_.
  listener_ = std::make_unique<LoopbackListener>([this](int fd) { serve(fd); });
}

FakeCodeHost::~FakeCodeHost() {
  // Joins the workers before the context they create their SSL objects from is freed.
  end_listener(listener_);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeCodeHost::base(const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port());
}

void FakeCodeHost::write_ca_file(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << ca_.ca_pem;
}

void FakeCodeHost::route(const std::string& path, Reply reply) {
  // A fixed reply becomes a handler that returns a fresh copy for each request, so serve() has one
  // kind of route to deal with.
  route(path, Handler([reply = std::move(reply)](const RequestHead&) { return reply; }));
}

void FakeCodeHost::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void FakeCodeHost::clear_routes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

std::vector<RequestHead> FakeCodeHost::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeCodeHost::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void FakeCodeHost::serve(int fd) {
  Connection c{fd};
  if (ssl_ctx_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    // The SSL object doesn't own the descriptor, so SSL_free leaves it open for the listener to
    // close.
    SSL_set_fd(c.ssl, fd);
    // A failed handshake, for instance from a client that doesn't trust the test CA, leaves no
    // entry in the request log.
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      SSL_free(c.ssl);
      return;
    }
  }
  if (auto head = read_head(c)) {
    RequestHead request = parse_head(*head);
    Handler handler;
    {
      // The request is logged before any reply goes out, so a client that has its answer is
      // already counted. The handler is copied and then run outside the lock, so it may itself
      // call route() or requests().
      std::lock_guard lock(mutex_);
      log_.push_back(request);
      const std::string path = request.target.substr(0, request.target.find('?'));
      if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
    }
    Reply reply = handler ? handler(request) : Reply{404, "Not Found"};
    send_reply(c, reply, listener_->stop_flag());
  }
  if (c.ssl) {
    // Sent after a cut body too, so over TLS the client must notice the missing bytes from the
    // framing.
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
}

ConnectProxy::ConnectProxy(bool tunnel) : tunnel_(tunnel) {
  listener_ = std::make_unique<LoopbackListener>([this](int fd) { serve(fd); });
}

ConnectProxy::~ConnectProxy() { end_listener(listener_); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::serve(int fd) {
  Connection c{fd};
  int upstream = -1;
  if (auto head = read_head(c)) {
    const RequestHead request = parse_head(*head);
    {
      std::lock_guard lock(mutex_);
      // A CONNECT is recorded as its bare target, any other request with its method in front, so a
      // test can tell them apart.
      targets_.push_back(request.method == "CONNECT" ? request.target : request.method + " " + request.target);
    }
    const auto colon = request.target.rfind(':');
    if (tunnel_ && request.method == "CONNECT" && colon != std::string::npos) {
      upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      // Whatever host the target names, the tunnel goes to loopback; only the port is taken from
      // it, 443 for "example.test:443".
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(std::stoi(request.target.substr(colon + 1))));
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
    if (upstream < 0) {
      c.write_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (c.write_all("HTTP/1.1 200 Connection established\r\n\r\n")) {
      // Once tracked, the far end is also shut down when the listener stops.
      listener_->track(upstream);
      char buffer[65536];
      pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
      while (!listener_->stopping()) {
        if (::poll(fds, 2, 100) <= 0) continue;
        bool done = false;
        // Each side's bytes go unread to the other, `1 - i`, so TLS passes through intact. End of
        // stream, an error or a short send on either side ends the whole tunnel.
        for (int i = 0; i < 2 && !done; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const long n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          if (n <= 0) done = true;
          else if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) done = true;
        }
        if (done) break;
      }
    }
  }
  if (upstream >= 0) listener_->close(upstream);
}

namespace {
constexpr const char* kProxyNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
}  // namespace

ProxyVariables::ProxyVariables(const std::string& proxy) {
  for (const char* name : kProxyNames) {
    // The value is copied before unsetenv, which may invalidate the pointer. Variables that
    // weren't set aren't saved.
    if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy.c_str(), 1);
}

ProxyVariables::~ProxyVariables() {
  // Clearing all the names first removes the https_proxy set by the constructor when there was
  // none before.
  for (const char* name : kProxyNames) ::unsetenv(name);
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace lumora::fakes
