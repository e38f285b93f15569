// The command dispatcher: one table from command name to argument decoding,
// policy and work. The desktop host and the headless harness both call
// `dispatch`, so a command behaves the same with and without a window.
//
// A command is added with its policy: where it runs (the calling thread,
// which in the desktop is the GTK main thread, or the task pool), whether it
// is an operation of the backend (guarded: refused once shutdown began and
// waited for by it) and which shared lock it holds. Its decoder reads every
// argument and returns the work; the table then takes the guard and the lock
// and runs the work. A bad argument therefore answers before anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/args.h"
#include "core/events/events.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::dispatch {

enum class Thread {
  main,  // inside the dispatcher call: only short work that touches no disk
  pool,  // a task on the pool; the call answers when it ends
};

enum class Lock {
  none,
  service,   // Backend::service_lock, waited for in arrival order
  registry,  // Backend::registry_lock; a poisoned lock is the answer
};

struct Policy {
  Thread thread = Thread::pool;
  bool guarded = true;
  Lock lock = Lock::none;
};

// The shared lock a policy names, held until this goes away. A registry lock
// still held when a failure unwinds through its holder is poisoned, so later
// holders learn that a task failed inside.
class HeldLock {
 public:
  // Waits for the lock; a poisoned registry lock is the error.
  static Result<HeldLock> take(Lock lock, const Backend& backend);
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&&) = delete;
  ~HeldLock();

 private:
  HeldLock() = default;
  runtime::FifoLock* service_ = nullptr;
  std::optional<runtime::PoisonMutex<>::Guard> registry_;
};

// The one answer a call gets: a JSON value, or an error (a JSON string; the
// cloud-sync commands answer a structured object).
// A failure keeps its error's kind, so the page can branch on it rather
// than on the text.
struct Answer {
  bool ok = true;
  OrderedJson value;
  OrderedJson error;
  ErrorCode kind = ErrorCode::failed;

  static Answer success(OrderedJson value) { return Answer{true, std::move(value), nullptr}; }
  // Error texts may quote outside input; invalid UTF-8 in them is escaped,
  // or the answer could not be sent at all.
  static Answer failure(std::string text, ErrorCode kind = ErrorCode::failed) {
    return Answer{false, nullptr, OrderedJson(escape_invalid_utf8(text)), kind};
  }
  template <class R>
    requires requires(const R& r) { r.error_kind(); }
  static Answer failure(const R& result) {
    return failure(result.error(), result.error_kind());
  }
  static Answer failure_object(OrderedJson error, ErrorCode kind = ErrorCode::failed) {
    return Answer{false, nullptr, std::move(error), kind};
  }
};

// Who made the call: the calling window, and a sink bound to it.
struct Caller {
  std::string window = "main";
  EventSink window_events;
};

struct Request {
  std::string_view command;
  const Args& args;
  const Backend& backend;
  const Caller& caller;
};

// The work of one call, returned by its decoder once every argument is read.
// It may keep references to the request: it runs before the request ends.
using Work = std::function<Answer()>;
using Decode = std::function<Work(const Request&)>;

struct Command {
  Policy policy;
  Decode decode;
};

class CommandTable {
 public:
  void add(std::string name, Policy policy, Decode decode);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

using Reply = std::function<void(Answer)>;

// Runs one call. Unknown names answer "Command <name> not found"; main-thread
// commands answer before returning, pool commands from their task.
void dispatch(const CommandTable& table, const Backend& backend, std::string name, Json args, Caller caller,
              Reply reply);

// Runs one call and waits for its answer: the headless harness.
Answer invoke(const CommandTable& table, const Backend& backend, std::string name, Json args,
              Caller caller = {});

std::string command_not_found(std::string_view name);

// Answer helpers for work.
Answer answer(Result<OrderedJson> result);
Answer answer(Status status);  // null on success
template <class T>
Answer answer_record(const Result<T>& result) {
  if (!result.ok()) return Answer::failure(result);
  return Answer::success(OrderedJson(result.value()));
}

}  // namespace lumora::dispatch
