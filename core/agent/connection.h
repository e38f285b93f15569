// One running agent process and the request channel to it: newline-delimited
// compact JSON on its standard streams, requests numbered from 1 per process,
// replies matched by id, every wait bounded by the request time limit and the
// backend's shutdown signal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/process/process.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::agent {

// The one-shot place where a waiting request receives its reply: the agent's
// `result`, or an error text.
struct ReplySlot {
  std::string method;  // of the request, for the log
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<OrderedJson>> reply;

  void deliver(Result<OrderedJson> value);
};

struct Connection {
  // The backend's signal. A connection is used only by holders of a backend
  // handle (commands, its reader, shutdown), so the signal outlives every use.
  const runtime::ShutdownSignal* shutdown = nullptr;
  // Taken from the settings at the start; a test may shorten it on a running agent.
  std::atomic<std::chrono::milliseconds> request_timeout{std::chrono::milliseconds(90'000)};

  // Every outgoing line is written whole while this is held.
  std::mutex stdin_mutex;
  process::UniqueFd stdin_fd;

  // The child; its output pipes belong to the reader and the drain.
  std::mutex child_mutex;
  process::Child child;
  bool reaped = false;

  runtime::PoisonMutex<std::map<std::uint64_t, std::shared_ptr<ReplySlot>>> pending;
  // Agent requests waiting for the user, keyed by the compact JSON text of
  // their id (7 and "7" are different keys).
  runtime::PoisonMutex<std::map<std::string, OrderedJson>> server_requests;
  // Thread id to the id of its running turn.
  runtime::PoisonMutex<std::map<std::string, std::string>> active_turns;
  // The paths of each fileChange item the agent announced, by thread id and
  // item id, until the thread's turn completes: the agent's approval of a
  // change names only its item.
  runtime::PoisonMutex<std::map<std::pair<std::string, std::string>, std::vector<std::string>>> file_changes;
  std::atomic<std::uint64_t> next_id{1};
};

// One message as one line. Objects we build are `Json`, so their members go
// out in byte order of their names, whatever built them.
Status write(Connection& connection, const Json& message);

// Sends one request and waits for its reply, the time limit or shutdown. Any
// number of threads may call at once on one connection.
Result<OrderedJson> call(Connection& connection, std::string_view method, Json params);

// A message without `method`: the reply to one of our requests. An error
// reply fails the request as `ErrorCode::refused` with the agent's message
// (the whole error member's JSON when it has none); its code goes to the log.
void receive_response(Connection& connection, const OrderedJson& message);

// Fails every request still waiting with `text` (the end of the agent's output).
void fail_pending(Connection& connection, std::string_view text);

// Kills the agent's whole process group and reaps it. A child reaped earlier
// gives the system's text for a missing process; callers ignore the result.
Status stop(Connection& connection);

// The compact JSON text of an id: the key of `server_requests`.
std::string request_key(const OrderedJson& id);

}  // namespace lumora::agent
