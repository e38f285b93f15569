#include "core/dispatch/dispatch.h"

#include <future>
#include <limits>

#include "core/runtime/worker_pool.h"

namespace lumora::dispatch {
namespace {

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Runs a body, turning argument errors and escaped exceptions into answers.
Answer run_body(const Command& command, std::string_view name, const Json& args, const Backend& backend,
                const Caller& caller) {
  static const Json empty = Json::object();
  const Json& object = args.is_object() ? args : empty;
  Args reader(object, name);
  try {
    return command.body(Request{name, reader, backend, caller});
  } catch (const ArgumentError& e) {
    return Answer::failure(e.text);
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  } catch (...) {
    return Answer::failure("command failed");
  }
}

}  // namespace

const Json* Args::find(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Args::missing(std::string_view key) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                      "`: command " + std::string(command_) + " missing required key " + std::string(key)};
}

void Args::mistyped(std::string_view key, const Json& found, std::string_view expected) const {
  // The wording of a JSON reader's type mismatch: strings quoted, scalars in backquotes.
  std::string shown;
  if (found.is_string()) shown = " " + found.dump();
  else if (found.is_number() || found.is_boolean()) shown = " `" + found.dump() + "`";
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                      "`: invalid type: " + std::string(json_kind(found)) + shown + ", expected " +
                      std::string(expected)};
}

std::string Args::text(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end()) missing(key);
  if (!it->is_string()) mistyped(key, *it, "a string");
  return it->get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mistyped(key, *v, "a string");
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_boolean()) mistyped(key, *v, "a boolean");
  return v->get<bool>();
}

std::int64_t Args::integer(std::string_view key) const {
  auto v = optional_integer(key);
  if (!v) missing(key);
  return *v;
}

std::optional<std::int64_t> Args::optional_integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !(v->is_number_unsigned() &&
                                  v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return v->get<std::int64_t>();
  mistyped(key, *v, "i64");
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_array()) mistyped(key, *v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const Json& element : *v) {
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255)
      mistyped(key, element, "u8");
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  auto v = optional_text_list(key);
  if (!v) missing(key);
  return *v;
}

std::optional<std::vector<std::string>> Args::optional_text_list(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) mistyped(key, *v, "a sequence");
  std::vector<std::string> out;
  for (const Json& element : *v) {
    if (!element.is_string()) mistyped(key, element, "a string");
    out.push_back(element.get<std::string>());
  }
  return out;
}

Json Args::value(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? Json(nullptr) : *it;
}

void CommandTable::add(std::string name, Mode mode, Body body) {
  commands_[std::move(name)] = Command{mode, std::move(body)};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void dispatch(const CommandTable& table, const Backend& backend, std::string name, Json args, Caller caller,
              Reply reply) {
  const Command* command = table.find(name);
  if (!command) {
    reply(Answer::failure(command_not_found(name)));
    return;
  }
  if (command->mode == Mode::sync) {
    reply(run_body(*command, name, args, backend, caller));
    return;
  }
  // The table outlives every call (it is built once at start-up), so the task
  // may keep a pointer to the command.
  task_pool().spawn([command, name = std::move(name), args = std::move(args), backend, caller = std::move(caller),
                     reply = std::move(reply)] { reply(run_body(*command, name, args, backend, caller)); });
}

Answer invoke(const CommandTable& table, const Backend& backend, std::string name, Json args, Caller caller) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch(table, backend, std::move(name), std::move(args), std::move(caller),
           [promise](Answer answer) { promise->set_value(std::move(answer)); });
  return future.get();
}

Answer answer(Result<OrderedJson> result) {
  if (!result.ok()) return Answer::failure(result.error());
  return Answer::success(std::move(result).value());
}

Answer answer(Status status) {
  if (!status.ok()) return Answer::failure(status.error());
  return Answer::success(nullptr);
}

}  // namespace lumora::dispatch
