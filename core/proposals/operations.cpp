/*
 * Carries out the proposal operations that `service` selects by name. Recovery and listing run
 * wholly under the registry lock and need no proposal id. The others first load the proposal and
 * refuse a stale generation; reading then answers without the lock, and discarding takes the lock
 * and loads the record again. Applying and repairing go through `prepare`, whose result holds the
 * lock until the operation has returned.
 */
#include "core/proposals/operations.h"

#include <cstdio>
#include <system_error>

#include "core/base/os_error.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/application.h"
#include "core/proposals/changes.h"
#include "core/proposals/events.h"
#include "core/proposals/merge.h"
#include "core/proposals/store.h"
#include "core/proposals/turns.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Result<OrderedJson> list(const Backend& backend, const projects::Project& project) {
  LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project.id));
  Json out = Json::array();
  for (const Proposal& proposal : live) {
    // One proposal whose snapshot cannot be loaded fails the whole list; it is not skipped.
    LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
    Json item = Json::object();
    item["changes"] = proposal_change_entries(baseline.before, baseline.after);
    item["chatId"] = optional_json(proposal.chat_id);
    item["conflicts"] = proposal.conflicts;
    item["error"] = optional_json(proposal.error);
    item["generation"] = proposal.generation;
    item["id"] = proposal.id;
    item["parent"] = optional_json(proposal.parent);
    item["projectId"] = project.id;
    item["state"] = proposal.state;
    item["threadId"] = optional_json(proposal.thread_id);
    item["turnId"] = optional_json(proposal.turn_id);
    item["workspaceId"] = proposal.id;
    out.push_back(std::move(item));
  }
  return OrderedJson(out);
}

Result<OrderedJson> read(const Backend& backend, const Proposal& proposal, const dispatch::Args& args) {
  const std::string path = args.text("path");  // a key of the map, never a file path
  const Json* side = args.find("side");
  // A missing side, one that is not a string or an unknown name ends up as the proposal's result;
  // only "main" and "base" select something else.
  const std::string named = side && side->is_string() ? side->get<std::string>() : std::string();
  LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
  // "main": the project as it is now, the user's side of a conflict.
  FileMap current;
  if (named == "main") {
    LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, proposal.project_id));
    // Taken live from the project folder, so two reads of this side can differ, while the other
    // sides come from the stored snapshot.
    LUMORA_ASSIGN_OR_RETURN(auto files, projects::isolated_snapshot(project.root));
    current = std::move(files);
  }
  const FileMap& files = named == "main" ? current : named == "base" ? baseline.before : baseline.after;
  OrderedJson out = ordered_object(7);
  auto found = files.find(path);
  // Null marks a path that this side does not have, so a deleted file can be told from an empty
  // one.
  out["bytes"] = found == files.end() ? OrderedJson(nullptr) : byte_array(found->second);
  OrderedJson names = OrderedJson::array();
  for (const auto& [name, bytes] : files) names.push_back(name);
  out["files"] = std::move(names);
  out["generation"] = proposal.generation;
  out["projectId"] = proposal.project_id;
  out["proposalId"] = proposal.id;
  out["threadId"] = proposal.thread_id ? OrderedJson(*proposal.thread_id) : OrderedJson(nullptr);
  out["workspaceId"] = proposal.id;
  return out;
}

// Keeps a journal the user gave up on beside the record, out of the way of
// the recovery pass.
Status set_journal_aside(const Backend& backend, const Proposal& proposal) {
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, proposal.id));
  const fs::path journal = folder / kJournalFile;
  // A missing journal is the usual case and no error. The rename stays within one folder and
  // replaces a journal set aside there before.
  if (::rename(journal.c_str(), (folder / kAbandonedJournalFile).c_str()) != 0 && errno != ENOENT)
    return os_failure(errno);
  return {};
}

Result<OrderedJson> discard_locked(const Backend& backend, const projects::Project& project,
                                   const Proposal& requested, bool abandon) {
  // Loaded again under the lock, because `requested` was read before the lock was taken and its
  // state may have moved on.
  LUMORA_ASSIGN_OR_RETURN(auto proposal, load(backend, requested.id));
  const bool busy = proposal.state == state::running || proposal.state == state::repairing;
  // An application that cannot be completed (its error says why) may be
  // given up once the user confirms, or the project would stay locked.
  const bool stuck = proposal.state == state::applying && proposal.error.has_value();
  // A running or repairing proposal is refused whatever `abandon` says. An applying one passes
  // only with both a recorded error and `abandon`: without the error the application may still
  // complete, and without the flag the user has not confirmed.
  if (proposal.project_id != project.id || proposal.generation != requested.generation || busy ||
      (proposal.state == state::applying && !(stuck && abandon)))
    return fail(ErrorCode::conflict, std::string(kBusyOrChanged));
  // A journal left by an application cut off before it touched the
  // document, or one the user gave up on, must never be replayed later.
  LUMORA_TRY(set_journal_aside(backend, proposal));

  // If this fails, a retry finds no journal left to move, which `set_journal_aside` accepts.
  LUMORA_TRY(mark_discarded(backend, proposal));
  backend.events().emit(project_review_event(project.id));
  return OrderedJson(nullptr);
}

Result<OrderedJson> discard(const Backend& backend, const projects::Project& project, const Proposal& requested,
                            bool abandon) {
  return projects::with_registry_lock(backend, [&] { return discard_locked(backend, project, requested, abandon); });
}

// {"path": "mine" | "agent"}: how the user settled each conflicting file.
// Anything else is a bad argument.
Resolutions resolutions_of(const dispatch::Args& args) {
  Resolutions out;
  const Json* given = args.find("resolutions");
  // Without resolutions the map stays empty, and `resolve` then leaves each conflict in place.
  if (!given || given->is_null()) return out;
  if (!given->is_object()) throw dispatch::ArgumentError{"Missing resolutions"};
  for (const auto& [path, choice] : given->items()) {
    if (choice == "mine")
      out.emplace(path, Resolution::mine);
    else if (choice == "agent")
      out.emplace(path, Resolution::agent);
    else
      throw dispatch::ArgumentError{"Missing resolutions"};
  }
  return out;
}

// Expects the registry lock to be held through `prepared`, whose contents it moves out, so the
// caller can use it for nothing else afterwards. The document is either applied with no conflict
// left or not applied at all.
Result<OrderedJson> apply(const Backend& backend, const projects::Project& project, Prepared& prepared,
                          const Review& baseline, const Resolutions& resolutions) {
  MergeResult settled = resolve(MergeResult{std::move(prepared.merged), std::move(prepared.conflicts)},
                                baseline.after, resolutions);
  prepared.merged = std::move(settled.merged);
  prepared.conflicts = std::move(settled.conflicts);
  // The user's choices are not saved, only the conflicts that remain. With conflicts "a" and "b"
  // and a choice for "a" alone, the answer lists "b"; the next request merges afresh, meets both
  // again and must bring both choices.
  if (!prepared.conflicts.empty()) {
    Proposal proposal = prepared.proposal;
    proposal.state = std::string(state::conflicts);
    proposal.conflicts = prepared.conflicts;
    LUMORA_TRY(save(backend, proposal));
    Json out = Json::object();
    out["conflicts"] = prepared.conflicts;
    return OrderedJson(out);
  }
  Journal journal{prepared.proposal, std::move(prepared.main), std::move(prepared.merged), prepared.target};
  // A warning arrives with a successful application and is passed on to the user; a failure
  // returns here, before the event is sent.
  LUMORA_ASSIGN_OR_RETURN(auto warning, record_with(backend, journal, prepared.target));
  backend.events().emit(project_review_event(project.id));
  Json out = Json::object();
  out["conflicts"] = Json::array();
  out["historyWarning"] = optional_json(warning);
  return OrderedJson(out);
}

// Describes the old proposal by its difference from its base. With before {a: 1, b: 2} and after
// {b: 3, c: 4}, "deletedFiles" is [a] and "intendedChanges" is {b: 3, c: 4}. Files left as they
// were are omitted.
std::string repair_prompt(const std::vector<std::string>& conflicts, const Review& baseline) {
  Json diagnostics = Json::object();
  diagnostics["conflicts"] = conflicts;
  Json deleted = Json::array();
  for (const auto& [path, bytes] : baseline.before)
    if (!baseline.after.contains(path)) deleted.push_back(path);
  diagnostics["deletedFiles"] = std::move(deleted);
  Json intended = Json::object();
  for (const auto& [path, bytes] : baseline.after) {
    auto before = baseline.before.find(path);
    if (before == baseline.before.end() || before->second != bytes) intended[path] = utf8_lossy(bytes);
  }
  diagnostics["intendedChanges"] = std::move(intended);
  // The default error handler throws on invalid UTF-8. File contents were converted above, but
  // paths were not, so bad bytes in them are replaced here.
  return std::string(kRepairPrompt) + diagnostics.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<OrderedJson> repair(const Backend& backend, const projects::Project& project, Prepared& prepared,
                           const Review& baseline) {
  const Proposal& old = prepared.proposal;
  // The child is built from the current document and the merge, in which conflicting paths hold
  // main's content. The new attempt therefore keeps what merged cleanly and has only the
  // conflicting changes to redo.
  LUMORA_ASSIGN_OR_RETURN(auto created,
                          create(backend, project.id, old.thread_id, prepared.main, prepared.merged, old.id));
  Proposal child = std::move(created);
  child.chat_id = old.chat_id;
  child.commit_subject = old.commit_subject;

  LUMORA_ASSIGN_OR_RETURN(auto workspace, root(backend, child));
  // Both full sides of the old proposal are written into the child's workspace, because the merged
  // files no longer show what it wanted for the conflicting paths.
  const fs::path intent = workspace / kRepairIntentFolder;
  for (const auto& [name, side] : {std::pair<const char*, const FileMap*>{"before", &baseline.before},
                                   std::pair<const char*, const FileMap*>{"after", &baseline.after}}) {
    std::error_code ec;
    fs::create_directories(intent / name, ec);
    if (ec) return fail(ErrorCode::system, ec.message());
    LUMORA_TRY(write_files(intent / name, {}, *side));
  }
  LUMORA_TRY(save(backend, child));

  Proposal parent = old;
  parent.state = std::string(state::original);
  // The parent changes state only after the child is saved. An error while the child is being
  // built thus leaves the parent reviewable, and the repair can be asked for again.
  LUMORA_TRY(save(backend, parent));

  Json out = Json::object();
  out["prompt"] = repair_prompt(prepared.conflicts, baseline);
  out["proposalId"] = child.id;
  return OrderedJson(out);
}

}  // namespace

Result<OrderedJson> service(const Backend& backend, const projects::Project& project, std::string_view operation,
                            const dispatch::Args& args) {
  if (operation == "proposal_recover") {
    return projects::with_registry_lock(backend, [&]() -> Result<OrderedJson> {
      recover_inner(backend, false);
      return OrderedJson(nullptr);
    });
  }
  if (operation == "proposal_list") return projects::with_registry_lock(backend, [&] { return list(backend, project); });

  // Arguments are read before anything is loaded or locked, so a bad one is thrown with nothing
  // changed.
  const std::string proposal_id = args.text("proposalId");
  const std::uint64_t generation = args.count("generation");
  const bool abandon = operation == "proposal_discard" && args.flag("abandon");
  const Resolutions resolutions = operation == "proposal_apply" ? resolutions_of(args) : Resolutions{};
  LUMORA_ASSIGN_OR_RETURN(auto proposal, load(backend, proposal_id));
  // An early refusal without the lock. It does not replace the checks in `discard_locked` and
  // `prepare`, which look again once the lock is held.
  if (proposal.project_id != project.id || proposal.generation != generation)
    return fail(ErrorCode::conflict, std::string(kStaleRequest));
  if (operation == "proposal_read") return read(backend, proposal, args);

  LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
  // From here the registry's present record is used instead of the caller's copy, so the root is
  // the one registered now.
  LUMORA_ASSIGN_OR_RETURN(auto current, projects::get(backend, project.id));
  if (operation == "proposal_discard") return discard(backend, current, proposal, abandon);

  // This also requires a reviewable state, which discarding does not, so the discard has to branch
  // off before it.
  LUMORA_ASSIGN_OR_RETURN(auto prepared, prepare(backend, current, proposal, baseline));
  // Caught while the prepared merge still holds the registry lock.
  return catching([&]() -> Result<OrderedJson> {
    if (operation == "proposal_repair") return repair(backend, current, prepared, baseline);
    if (operation == "proposal_apply") return apply(backend, current, prepared, baseline, resolutions);
    return fail(ErrorCode::unsupported, std::string(kUnknownOperation));
  });
}

}  // namespace lumora::proposals
