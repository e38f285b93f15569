/*
 * Routes one named operation of a project to the body registered for it. `install` creates the
 * table and the `project_service` command; subsystems then fill the table through `operations`. A
 * call finds its entry, takes the lock that entry's policy names, and only then looks up the
 * project, checks for a body and runs it, so lookup and body both happen under the lock. Failures
 * come back as error results, except exceptions from non-blocking operations, which climb to the
 * command's own handler.
 */
#include "core/services/router.h"

#include <exception>
#include <optional>


namespace lumora::services {
namespace {

using dispatch::Lock;

Error unsupported() { return fail(ErrorCode::unsupported, std::string(kUnsupportedProjectService)); }

// Looks the project up when the policy asks, reads the arguments and runs the
// body; argument errors and the failures of blocking work become answers.
Result<OrderedJson> run_unlocked(const OperationEntry& entry, const Backend& backend, std::string_view project_id,
                                 std::string_view operation, const Json& args) {
  // Owns the project for the whole call: the request below carries only a pointer into it, so it
  // has to outlive the body.
  std::optional<projects::Project> project;
  if (entry.policy.project) {
    LUMORA_ASSIGN_OR_RETURN(auto found, projects::get(backend, project_id));
    project = std::move(found);
  }
  // Checked after the lookup, so a reserved or unknown name with a bad project id answers the
  // lookup's error, not this one.
  if (!entry.body) return unsupported();
  const dispatch::Args reader(args, operation, dispatch::operation_wording());
  const OperationRequest request{backend, project_id, operation, reader, project ? &*project : nullptr};
  try {
    return entry.body(request);
  } catch (const dispatch::ArgumentError& e) {
    return fail(ErrorCode::invalid_argument, e.text);
  } catch (const std::exception& e) {
    // Rethrown, the exception leaves `project_service` as well and is caught in the command's
    // work, which puts the task-failed prefix before its text.
    if (!entry.policy.blocking) throw;
    return fail(e.what());
  }
}

}  // namespace

// The entry for unknown names has an empty body; that alone makes `run_unlocked` answer
// unsupported, after the lock and the lookup.
OperationTable::OperationTable()
    : unknown_{OperationPolicy{.lock = Lock::service, .project = true, .blocking = false}, {}} {}

void OperationTable::add(std::string name, OperationPolicy policy, Operation body) {
  // Adding a name again replaces the earlier entry; no duplicate is reported.
  exact_[std::move(name)] = OperationEntry{policy, std::move(body)};
}

void OperationTable::add_family(std::string prefix, OperationPolicy policy, Operation body) {
  families_[std::move(prefix)] = OperationEntry{policy, std::move(body)};
}

// The returned reference points into the table. Map nodes stay put when other names are added, but
// adding the same name again overwrites the entry it refers to.
const OperationEntry& OperationTable::find(std::string_view name) const {
  if (auto it = exact_.find(name); it != exact_.end()) return it->second;
  const OperationEntry* best = nullptr;
  // Starting at 0 with a strict comparison means an empty prefix can never win. With families "a_"
  // and "a_b_", the name "a_b_c" matches both and takes "a_b_", length 4 over 2.
  std::size_t best_length = 0;
  for (const auto& [prefix, entry] : families_) {
    if (name.starts_with(prefix) && prefix.size() > best_length) {
      best = &entry;
      best_length = prefix.size();
    }
  }
  return best ? *best : unknown_;
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : exact_) out.push_back(name);
  return out;
}

std::vector<std::string> OperationTable::families() const {
  std::vector<std::string> out;
  for (const auto& [prefix, entry] : families_) out.push_back(prefix);
  return out;
}

OperationTable& operations(const Backend& backend) { return backend.state<OperationTable>(); }

Result<OrderedJson> project_service(const Backend& backend, std::string_view project_id,
                                    std::string_view operation, const Json& args) {
  const OperationEntry& entry = operations(backend).find(operation);
  // `held` must stay a named local: it keeps the lock until the body's result has been made.
  LUMORA_ASSIGN_OR_RETURN(auto held, dispatch::HeldLock::take(entry.policy.lock, backend));
  return run_unlocked(entry, backend, project_id, operation, args);
}

void install(dispatch::Seam& seam) {
  // The table must exist before the first call, since `operations` fetches it from the backend's
  // state.
  seam.backend.install_state<OperationTable>();
  seam.commands.add("project_service", dispatch::Policy{}, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    auto operation = r.args.text("operation");
    auto args = r.args.value("args");
    // The guard (taken by the table) lives until the router has finished,
    // whatever happens to the page's call meanwhile.
    return [&r, project_id = std::move(project_id), operation = std::move(operation), args = std::move(args)] {
      // Last stop for whatever `run_unlocked` let through; nothing thrown by the operation leaves
      // the work as an exception.
      try {
        return dispatch::answer(project_service(r.backend, project_id, operation, args));
      } catch (const std::exception& e) {
        return dispatch::Answer::failure(std::string(kProjectServiceTaskFailed) + e.what());
      } catch (...) {
        return dispatch::Answer::failure(std::string(kProjectServiceTaskFailed) + "unknown failure");
      }
    };
  });
}

}  // namespace lumora::services
