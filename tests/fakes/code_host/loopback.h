// The loopback listener the code host's fakes serve on.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lumora::fakes {

// Accepts loopback connections and serves each on a thread of its own until
// destroyed; then it unblocks every open connection and joins the threads.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stop_flag() const { return stopping_; }
  // Connections the server opened itself (a tunnel's far end) are closed with the rest.
  void track(int fd);
  // Closes a connection and forgets it.
  void close(int fd);

 private:
  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace lumora::fakes
