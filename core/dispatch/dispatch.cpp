/*
 * Finds a command by name and takes its call through decoding, guard, lock and work to one Answer.
 * dispatch picks the thread from the policy and hands the answer to the reply; invoke makes a
 * blocking call of that with a promise. run does the steps in between, and HeldLock keeps the
 * policy's lock while the work runs. The table must be filled before calls start, since find hands
 * out pointers into its map without a lock.
 */
#include "core/dispatch/dispatch.h"

#include <future>
#include <optional>

#include "core/runtime/fifo_lock.h"
#include "core/runtime/worker_pool.h"

namespace lumora::dispatch {
namespace {

// Decodes, enters, locks and works, in that order; turns argument errors and
// escaped exceptions into answers.
Answer run(const Command& command, std::string_view name, const Json& args, const Backend& backend,
           const Caller& caller) {
  Args reader(args, name, command_wording());
  const Request request{name, reader, backend, caller};
  try {
    const Work work = command.decode(request);
    std::optional<OperationGuard> guard;
    if (command.policy.guarded) {
      auto entered = backend.enter();
      if (!entered.ok()) return Answer::failure(entered);
      guard.emplace(std::move(entered).value());
    }
    // Declared after the guard and so destroyed before it: the lock is released while the
    // operation still counts as running. An exception from the work unwinds both before a catch
    // below builds the answer.
    auto held = HeldLock::take(command.policy.lock, backend);
    if (!held.ok()) return Answer::failure(held);
    return work();
  } catch (const ArgumentError& e) {
    return Answer::failure(e.text, ErrorCode::invalid_argument);
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  } catch (...) {
    return Answer::failure("command failed");
  }
}

}  // namespace

Result<HeldLock> HeldLock::take(Lock lock, const Backend& backend) {
  HeldLock held;
  switch (lock) {
    case Lock::none: break;
    case Lock::service:
      held.service_ = &backend.service_lock();
      held.service_->lock();
      break;
    case Lock::registry: {
      LUMORA_ASSIGN_OR_RETURN(auto guard, backend.registry_lock().lock());
      held.registry_.emplace(std::move(guard));
      break;
    }
  }
  return held;
}

HeldLock::HeldLock(HeldLock&& other) noexcept
    : service_(std::exchange(other.service_, nullptr)), registry_(std::move(other.registry_)) {
  // Moving an optional leaves the source engaged with a moved-from guard; the reset empties it, so
  // only this object answers for the lock.
  other.registry_.reset();
}

HeldLock::~HeldLock() {
  if (service_) service_->unlock();
}

void CommandTable::add(std::string name, Policy policy, Decode decode) {
  commands_[std::move(name)] = Command{policy, std::move(decode)};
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
    reply(Answer::failure(command_not_found(name), ErrorCode::not_found));
    return;
  }
  // On this path references are enough, because the call ends before dispatch returns; a pool task
  // has to own its name, arguments, backend and caller.
  if (command->policy.thread == Thread::main) {
    reply(run(*command, name, args, backend, caller));
    return;
  }
  // The table outlives every call (it is built once at start-up), so the task
  // may keep a pointer to the command.
  task_pool().spawn([command, name = std::move(name), args = std::move(args), backend, caller = std::move(caller),
                     reply = std::move(reply)] { reply(run(*command, name, args, backend, caller)); });
}

Answer invoke(const CommandTable& table, const Backend& backend, std::string name, Json args, Caller caller) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch(table, backend, std::move(name), std::move(args), std::move(caller),
           [promise](Answer answer) { promise->set_value(std::move(answer)); });
  return future.get();
}

Answer answer(Result<OrderedJson> result) {
  if (!result.ok()) return Answer::failure(result);
  return Answer::success(std::move(result).value());
}

Answer answer(Status status) {
  if (!status.ok()) return Answer::failure(status);
  return Answer::success(nullptr);
}

}  // namespace lumora::dispatch
