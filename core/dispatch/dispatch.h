// The command dispatcher: one table from command name to argument decoding and
// body. The desktop host and the headless harness both call `dispatch`, so a
// command behaves the same with and without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/events/events.h"

namespace lumora::dispatch {

enum class Mode { sync, async };

// The one answer a call gets: a JSON value, or an error (a JSON string; the
// cloud-sync commands answer a structured object).
struct Answer {
  bool ok = true;
  OrderedJson value;
  OrderedJson error;

  static Answer success(OrderedJson value) { return Answer{true, std::move(value), nullptr}; }
  static Answer failure(std::string text) { return Answer{false, nullptr, OrderedJson(std::move(text))}; }
  static Answer failure_object(OrderedJson error) { return Answer{false, nullptr, std::move(error)}; }
};

// Who made the call: the calling window, and a sink bound to it.
struct Caller {
  std::string window = "main";
  EventSink window_events;
};

// Reads one command's arguments by their keys. A missing or ill-typed key
// throws `ArgumentError`, which the dispatcher turns into the argument error
// text before any body work or guard is taken: decode every argument first.
class Args {
 public:
  Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;
  Json value(std::string_view key) const;  // absent reads as null

 private:
  const Json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void mistyped(std::string_view key, const Json& found, std::string_view expected) const;

  const Json& object_;
  std::string_view command_;
};

struct ArgumentError {
  std::string text;
};

struct Request {
  std::string_view command;
  const Args& args;
  const Backend& backend;
  const Caller& caller;
};

using Body = std::function<Answer(const Request&)>;

struct Command {
  Mode mode = Mode::sync;
  Body body;
};

class CommandTable {
 public:
  void add(std::string name, Mode mode, Body body);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

using Reply = std::function<void(Answer)>;

// Runs one call. Unknown names answer "Command <name> not found"; synchronous
// commands answer before returning, asynchronous ones from a pool task.
void dispatch(const CommandTable& table, const Backend& backend, std::string name, Json args,
              Caller caller, Reply reply);

// Runs one call and waits for its answer: the headless harness.
Answer invoke(const CommandTable& table, const Backend& backend, std::string name, Json args,
              Caller caller = {});

std::string command_not_found(std::string_view name);

// Answer helpers for bodies.
Answer answer(Result<OrderedJson> result);
Answer answer(Status status);  // null on success
template <class T>
Answer answer_record(const Result<T>& result) {
  if (!result.ok()) return Answer::failure(result.error());
  return Answer::success(OrderedJson(result.value()));
}

// The facade of a guarded command: one operation of the backend, refused once
// shutdown has begun and waited for by it until `body` returns its answer.
template <class F>
Answer guarded(const Backend& backend, F&& body) {
  auto guard = backend.enter();
  if (!guard.ok()) return Answer::failure(guard.error());
  return body();
}

// Every command of the core, in one table.
CommandTable core_commands();

}  // namespace lumora::dispatch
