/*
 * Maps the "history_*" operation names and their JSON arguments onto the history functions and
 * turns what those return into JSON. `service` is the way in for one operation: it refuses a
 * locked project, finishes work left over from earlier, lets `run` pick the branch for the name,
 * and then stores a failure as the warning and emits the event unless the operation only reads.
 * `resume_restores` does the restore part alone, for each registered project. Both turn a thrown
 * `std::exception` into an ordinary failure.
 */
#include "core/history/operations.h"

#include <optional>

#include "core/history/browsing.h"
#include "core/history/events.h"
#include "core/history/restore.h"
#include "core/history/setup.h"
#include "core/projects/paths.h"
#include "core/projects/snapshot.h"
#include "core/projects/unlocked.h"

namespace lumora::history {
namespace {

// The pointer leads into `args` and is valid only as long as that is. Arguments that are no object
// give null, just like an absent key.
const Json* argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A value of another type, null included, fails with the same text as an absent one, for instance
// "Missing label".
Result<std::string> text_argument(const Json& args, std::string_view key) {
  const Json* value = argument(args, key);
  if (!value || !value->is_string()) return fail("Missing " + std::string(key));
  return value->get<std::string>();
}

// A non-negative JSON integer's low 32 bits, or the default.
std::uint32_t count_argument(const Json& args, std::string_view key, std::uint32_t fallback) {
  const Json* value = argument(args, key);
  if (!value) return fallback;
  // The mask wraps rather than clamps: 4294967297 becomes 1.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>() & 0xFFFFFFFFu);
  // An integer may be held as signed without being negative. The sign is tested before the cast
  // because -1 would otherwise turn into 4294967295; it gives the default instead, as do fractions
  // and strings.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()) & 0xFFFFFFFFu);
  return fallback;
}

// `service` returns these results directly. A name not listed here, an unknown one included, goes
// through the warning and event path, so a new operation that only reads has to be added.
bool reads_only(std::string_view operation) {
  return operation == "history_list" || operation == "history_diff" || operation == "history_file_at" ||
         operation == "history_status";
}

// No version is still a success, and the caller sees it as null.
OrderedJson recording_json(const std::optional<SnapshotInfo>& version) {
  return version ? OrderedJson(snapshot_info_json(*version)) : OrderedJson(nullptr);
}

// The document as history should see it when it is set up: the history's
// capture, or the plain snapshot when the capture fails (for instance a
// tracked symbolic link).
Result<FileMap> baseline(const Location& location) {
  // The capture's own error is dropped here; if the snapshot fails too, only the snapshot's error
  // is returned.
  auto captured = capture(location);
  if (captured.ok()) return captured;
  return projects::snapshot(location.root);
}

// Each branch checks its arguments before it calls the history function, and the first one missing
// decides the error text. Operations with nothing to report answer null.
Result<OrderedJson> run(const Backend& backend, std::string_view project_id, const Location& location,
                        std::string_view operation, const Json& args) {
  if (operation == "history_init") {
    // A placeholder failure, replaced inside the block below; it is declared out here so that the
    // files outlive the registry lock.
    Result<FileMap> files = fail("");
    {
      // Held only while the document is read, up to the end of this block, so `initialize` runs
      // without it.
      LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
      AgentSteps steps = backend.hook<AgentSteps>();
      // Without an installed hook the function is empty, and calling an empty `std::function`
      // would throw, so it is tested first.
      files = steps.baseline ? steps.baseline(backend, project_id) : baseline(location);
    }
    if (!files.ok()) return std::move(files).take_error();
    LUMORA_TRY(initialize(location, std::move(*files)));
    return OrderedJson(nullptr);
  }
  if (operation == "history_status") {
    LUMORA_ASSIGN_OR_RETURN(auto value, status(location));
    return OrderedJson(value);
  }
  if (operation == "history_retry") {
    if (auto retried = retry(location); !retried.ok()) return std::move(retried).take_error();
    return OrderedJson(nullptr);
  }
  if (operation == "history_snapshot") {
    LUMORA_ASSIGN_OR_RETURN(auto message, text_argument(args, "message"));
    LUMORA_ASSIGN_OR_RETURN(auto recorded, history_snapshot(location, std::move(message)));
    return recording_json(recorded);
  }
  if (operation == "history_list") {
    // Absent or unusable numbers mean the default limit of 50 and offset 0, never an error.
    auto versions = history_list(location, count_argument(args, "limit", kDefaultListLimit),
                                 count_argument(args, "offset", 0));
    if (!versions.ok()) return std::move(versions).take_error();
    OrderedJson out = OrderedJson::array();
    for (const SnapshotInfo& info : *versions) out.push_back(OrderedJson(snapshot_info_json(info)));
    return out;
  }
  if (operation == "history_diff") {
    LUMORA_ASSIGN_OR_RETURN(auto from, text_argument(args, "fromId"));
    LUMORA_ASSIGN_OR_RETURN(auto to, text_argument(args, "toId"));
    LUMORA_ASSIGN_OR_RETURN(auto diffs, history_diff(location, from, to));
    OrderedJson out = OrderedJson::array();
    for (const FileDiff& diff : diffs) out.push_back(OrderedJson(file_diff_json(diff)));
    return out;
  }
  if (operation == "history_file_at") {
    LUMORA_ASSIGN_OR_RETURN(auto path, text_argument(args, "filePath"));
    // Only the verdict is used: a path that does not resolve in the project is refused, and
    // otherwise `path` goes on as it was given.
    if (auto resolved = projects::resolve(location.root, path); !resolved.ok()) return std::move(resolved).take_error();
    LUMORA_ASSIGN_OR_RETURN(auto version, text_argument(args, "snapshotId"));
    LUMORA_ASSIGN_OR_RETURN(auto text, history_file_at(location, version, path));
    return OrderedJson(text);
  }
  if (operation == "history_restore") {
    LUMORA_ASSIGN_OR_RETURN(auto version, text_argument(args, "snapshotId"));
    // The registry lock is handed over, not taken here, unlike in "history_init".
    LUMORA_ASSIGN_OR_RETURN(auto restored, history_restore(location, version, backend.registry_lock()));
    return OrderedJson(snapshot_info_json(restored));
  }
  if (operation == "history_add_label") {
    LUMORA_ASSIGN_OR_RETURN(auto version, text_argument(args, "snapshotId"));
    LUMORA_ASSIGN_OR_RETURN(auto label, text_argument(args, "label"));
    if (auto added = history_add_label(location, version, label); !added.ok()) return std::move(added).take_error();
    return OrderedJson(nullptr);
  }
  if (operation == "history_remove_label") {
    LUMORA_ASSIGN_OR_RETURN(auto label, text_argument(args, "label"));
    if (auto removed = history_remove_label(location, label); !removed.ok()) return std::move(removed).take_error();
    return OrderedJson(nullptr);
  }
  if (operation == "history_set_prompt") {
    const Json* enabled = argument(args, "enabled");
    // Only a JSON boolean will do; 0 or "true" is refused as missing.
    if (!enabled || !enabled->is_boolean()) return fail(std::string(kMissingEnabled));
    if (auto set = set_prompt(location, enabled->get<bool>()); !set.ok()) return std::move(set).take_error();
    return OrderedJson(nullptr);
  }
  return fail(std::string(kUnsupportedHistoryOperation));
}

}  // namespace

void resume_restores(const Backend& backend) {
  auto projects = projects::registry(backend);
  // Without the registry there is no project to attach a warning to, so this ends silently.
  if (!projects.ok()) return;
  for (const projects::Project& project : *projects) {
    const Location location{project.root, backend.config().home_dir};
    // The exception is caught inside the loop so that one project's failure does not keep the
    // remaining ones from being resumed.
    Status resumed = [&]() -> Status {
      try {
        return resume_restore(location);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (!resumed.ok()) warn(location, resumed.error());
  }
}

Result<OrderedJson> service(const Backend& backend, const projects::Project& project, std::string_view operation,
                            const Json& args) {
  // A project held by an agent turn or a pending review must not change
  // under it; refused before the history is touched, like any locked write.
  if (operation == "history_restore" || operation == "history_snapshot") {
    // This refusal goes straight back to the caller: no warning is stored and no event is emitted.
    if (auto unlocked = projects::check_unlocked(backend, project.id); !unlocked.ok())
      return std::move(unlocked).take_error();
  }
  const Location location{project.root, backend.config().home_dir};
  if (operation == "history_init" || operation == "history_retry" || operation == "history_restore" ||
      operation == "history_snapshot") {
    // The interrupted restore comes first, then the agent's `settle`. A failure of either is
    // stored as a warning and the requested operation still runs.
    if (Status resumed = resume_restore(location); !resumed.ok()) warn(location, resumed.error());
    if (AgentSteps steps = backend.hook<AgentSteps>(); steps.settle)
      if (Status settled = steps.settle(backend, project.id); !settled.ok()) warn(location, settled.error());
  }
  // An exception becomes a failed result here, so it still passes through the warning and event
  // steps below.
  Result<OrderedJson> result = [&]() -> Result<OrderedJson> {
    try {
      return run(backend, project.id, location, operation, args);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  if (reads_only(operation)) return result;
  std::optional<std::string> warning;
  if (!result.ok()) {
    warning = result.error();
    // The warning is stored before the event goes out, and both carry the same text. After a
    // success the event carries none.
    warn(location, *warning);
  }
  backend.events().emit(project_history_event(project.id, warning));
  return result;
}

}  // namespace lumora::history
