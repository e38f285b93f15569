#include "core/agent/connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/agent/texts.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::agent {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint64_t> response_id(const OrderedJson& message) {
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Removes the entry; false when the map is poisoned.
bool forget(Connection& connection, std::uint64_t id) {
  auto pending = connection.pending.lock();
  if (!pending.ok()) return false;
  (*pending)->erase(id);
  return true;
}

enum class Outcome { reply, shutdown, deadline };

// The error, code and all, for whoever reads the application's log; an
// agent's error can list every method it knows, so a long one is cut.
void log_refusal(const std::string& method, const std::string& error) {
  constexpr std::size_t kLogged = 1000;
  const std::string shown =
      escape_invalid_utf8(std::string_view(error).substr(0, kLogged)) + (error.size() > kLogged ? "..." : "");
  const std::string line = "[agent] " + escape_invalid_utf8(method) + " refused: " + shown + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void ReplySlot::deliver(Result<OrderedJson> value) {
  {
    std::lock_guard lock(mutex);
    if (reply) return;
    reply.emplace(std::move(value));
  }
  ready.notify_all();
}

std::string request_key(const OrderedJson& id) {
  // Object members in name order, so that the key does not depend on how the
  // agent happened to order them.
  auto text = dump_compact(OrderedJson(Json(id)));
  return text.ok() ? *text : id.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Status write(Connection& connection, const Json& message) {
  auto text = dump_compact(OrderedJson(message));
  if (!text.ok()) return fail(text.error());
  text->push_back('\n');
  std::lock_guard lock(connection.stdin_mutex);
  return process::write_all(connection.stdin_fd.get(), *text);
}

Result<OrderedJson> call(Connection& connection, std::string_view method, Json params) {
  const std::uint64_t id = connection.next_id.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<ReplySlot>();
  slot->method = std::string(method);
  {
    auto pending = connection.pending.lock();
    if (!pending.ok()) return fail(pending.error());
    (*pending)->emplace(id, slot);
  }

  Json request = Json::object();
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  if (auto written = write(connection, request); !written.ok()) {
    if (!forget(connection, id)) return fail(std::string(runtime::kPoisonedLock));
    return fail(written.error());
  }

  const auto deadline = Clock::now() + connection.request_timeout.load(std::memory_order_relaxed);
  Outcome outcome = Outcome::deadline;
  {
    // The wake-up runs under the signal's own lock: it only touches the slot.
    runtime::ShutdownSignal::Subscription subscription;
    if (connection.shutdown) {
      subscription = connection.shutdown->subscribe([slot] {
        std::lock_guard lock(slot->mutex);
        slot->ready.notify_all();
      });
    }
    std::unique_lock lock(slot->mutex);
    const auto settled = [&] {
      if (slot->reply) return outcome = Outcome::reply, true;
      if (connection.shutdown && connection.shutdown->raised()) return outcome = Outcome::shutdown, true;
      return false;
    };
    if (!slot->ready.wait_until(lock, deadline, settled)) outcome = Outcome::deadline;
    // The subscription is dropped after the slot lock: dropping it waits for
    // a running wake-up, which may be waiting for that lock.
    lock.unlock();
  }

  if (!forget(connection, id)) return fail(std::string(runtime::kPoisonedLock));
  switch (outcome) {
    case Outcome::reply: {
      std::lock_guard lock(slot->mutex);
      return std::move(*slot->reply);
    }
    case Outcome::shutdown: return fail(std::string(kShutdownDisconnect));
    case Outcome::deadline: break;
  }
  return fail(std::string(kTimedOut));
}

void receive_response(Connection& connection, const OrderedJson& message) {
  if (!message.is_object()) return;
  const auto id = response_id(message);
  if (!id) return;
  auto pending = connection.pending.lock();
  if (!pending.ok()) return;
  auto entry = (*pending)->find(*id);
  if (entry == (*pending)->end()) return;  // late, abandoned or unknown
  std::shared_ptr<ReplySlot> slot = std::move(entry->second);
  (*pending)->erase(entry);

  if (auto error = message.find("error"); error != message.end()) {
    // Whatever its value, null included, it fails. The user reads the
    // agent's message; anything else is shown as the member is written on
    // the wire (compact, members in name order).
    auto text = dump_compact(OrderedJson(Json(*error)));
    std::string shown = text.ok() ? *text : text.error();
    if (error->is_object()) {
      if (auto said = error->find("message"); said != error->end() && said->is_string()) shown = said->get<std::string>();
    }
    log_refusal(slot->method, text.ok() ? *text : shown);
    slot->deliver(fail(ErrorCode::refused, std::move(shown)));
  } else if (auto result = message.find("result"); result != message.end()) {
    slot->deliver(*result);
  } else {
    slot->deliver(OrderedJson(nullptr));
  }
}

void fail_pending(Connection& connection, std::string_view text) {
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    auto pending = connection.pending.lock();
    if (!pending.ok()) return;  // the callers end at their time limit instead
    waiting.swap(**pending);
  }
  for (auto& [id, slot] : waiting) slot->deliver(fail(std::string(text)));
}

Status stop(Connection& connection) {
  std::lock_guard lock(connection.child_mutex);
  if (connection.reaped || connection.child.pid <= 0) return fail(std::strerror(ESRCH));
  // The whole group: the agent and every helper it started that stayed in it.
  process::kill_group(connection.child);
  process::wait(connection.child);
  connection.reaped = true;
  return {};
}

}  // namespace lumora::agent
