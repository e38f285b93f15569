#include "core/proposals/turns.h"

#include <algorithm>
#include <system_error>

#include "core/base/files.h"
#include "core/history/message.h"
#include "core/history/state.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/crash.h"
#include "core/proposals/events.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` or lies below it, compared by components of
// the canonical forms.
bool inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) continue;  // a trailing separator
    if (i == a.end() || *i != *j) return false;
  }
  return true;
}

// Writes the next generation's baseline and raises the record's generation.
Status next_generation(const Backend& backend, Proposal& proposal, const Review& baseline) {
  proposal.generation += 1;
  auto path = snapshot_path(backend, proposal);
  if (!path.ok()) {
    proposal.generation -= 1;
    return std::move(path).take_error();
  }
  if (auto saved = save(*path, baseline); !saved.ok()) {
    proposal.generation -= 1;
    return saved;
  }
  return {};
}

// The workspace as the next generation's result: the baseline's `after`
// replaced by the capture and saved under the raised generation.
Status capture_workspace(const Backend& backend, Proposal& proposal) {
  LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
  LUMORA_ASSIGN_OR_RETURN(auto workspace, root(backend, proposal));
  FileMap captured;
  // What the proposal already holds is judged by its own name: the user's
  // figure "plot.pdf" stays when the agent writes "plot.tex" beside it.
  LUMORA_TRY(projects::snapshot_with_policy::walk(workspace, workspace, projects::SnapshotPolicy::isolated, captured,
                                                  known_paths(baseline.before, baseline.after)));
  baseline.after = std::move(captured);
  // Raised only once the new baseline is on disk.
  Proposal next = proposal;
  LUMORA_TRY(next_generation(backend, next, baseline));
  proposal.generation = next.generation;
  return {};
}

bool running(const Proposal& proposal) {
  return proposal.state == state::running || proposal.state == state::repairing;
}

// Runs `body` under the registry lock.
template <class F>
auto locked_by_registry(const Backend& backend, F&& body) -> decltype(body()) {
  return projects::with_registry_lock(backend, std::forward<F>(body));
}

}  // namespace

Result<Proposal> begin_for_chat(const Backend& backend, std::string_view project_id,
                                const std::optional<std::string>& thread_id,
                                const std::optional<std::string>& history_prompt,
                                const std::optional<std::string>& chat_id, std::optional<Proposal>* previous) {
  return locked_by_registry(backend, [&]() -> Result<Proposal> {
    LUMORA_ASSIGN_OR_RETURN(auto review_file, review_path(backend, project_id));
    if (entry_exists(review_file)) return fail(ErrorCode::locked, std::string(kResolveLegacyReview));

    LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
    std::optional<Proposal> found;
    for (Proposal& candidate : live) {
      if (candidate.state == state::original) continue;
      const bool same_thread = thread_id && candidate.thread_id == thread_id;
      const bool same_chat = chat_id && candidate.chat_id == chat_id;
      if (same_thread || same_chat) {
        found = std::move(candidate);
        break;
      }
    }
    Proposal proposal;
    if (previous) *previous = found;
    if (found) {
      if (running(*found) || found->state == state::applying) return fail(ErrorCode::conflict, std::string(kChatBusy));
      proposal = std::move(*found);
    } else {
      LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
      LUMORA_ASSIGN_OR_RETURN(auto data, projects::data_dir(backend));
      if (inside(data, project.root)) return fail(std::string(kDataInsideDocument));
      LUMORA_ASSIGN_OR_RETURN(auto document, projects::isolated_snapshot(project.root));
      auto created = create(backend, project_id, thread_id, document, document, std::nullopt);
      if (!created.ok()) return created;
      proposal = std::move(*created);
    }

    if (chat_id) proposal.chat_id = chat_id;
    proposal.error.reset();
    proposal.cancel_requested = false;
    proposal.turn_id.reset();

    LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
    if (!proposal.commit_subject && !proposal.parent) {
      const std::optional<std::string>& source =
          !baseline.history_prompts.empty() ? std::optional<std::string>(baseline.history_prompts.front())
                                             : history_prompt;
      if (source) proposal.commit_subject = history::prompt_subject(*source);
    }
    LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
    if (history_prompt && history::include_prompt(project.root)) baseline.history_prompts.push_back(*history_prompt);

    LUMORA_TRY(next_generation(backend, proposal, baseline));
    crash_point(kCreationCrashPoints[3]);
    proposal.state = std::string(proposal.parent ? state::repairing : state::running);
    proposal.conflicts.clear();
    LUMORA_TRY(save(backend, proposal));
    return proposal;
  });
}

Status bind(const Backend& backend, Proposal& proposal, std::string_view thread_id) {
  return locked_by_registry(backend, [&]() -> Status {
    // The caller's copy may be stale: the turn may have been finished or
    // cancelled since it was made. Only the thread is the caller's news.
    LUMORA_ASSIGN_OR_RETURN(auto stored, load(backend, proposal.id));
    stored.thread_id = std::string(thread_id);
    LUMORA_TRY(save(backend, stored));
    proposal = std::move(stored);
    return {};
  });
}

Status set_turn(const Backend& backend, std::string_view proposal_id, std::string_view turn_id) {
  return locked_by_registry(backend, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto proposal, load(backend, proposal_id));
    proposal.turn_id = std::string(turn_id);
    return save(backend, proposal);
  });
}

Status steer(const Backend& backend, std::string_view project_id, std::string_view thread_id,
             std::string_view prompt) {
  return locked_by_registry(backend, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
    for (Proposal& proposal : live) {
      if (proposal.thread_id != thread_id || !running(proposal)) continue;
      LUMORA_ASSIGN_OR_RETURN(auto baseline, snapshot(backend, proposal));
      // A steering prompt joins the commit message only when the turn's own
      // prompt is recorded.
      if (baseline.history_prompts.empty()) continue;
      baseline.history_prompts.emplace_back(prompt);
      LUMORA_TRY(next_generation(backend, proposal, baseline));
      LUMORA_TRY(save(backend, proposal));
    }
    return {};
  });
}

Status cancel_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id) {
  return locked_by_registry(backend, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
    for (Proposal& proposal : live) {
      if (proposal.thread_id != thread_id || !running(proposal)) continue;
      proposal.cancel_requested = true;
      LUMORA_TRY(save(backend, proposal));
    }
    return {};
  });
}

Status finish(const Backend& backend, std::string_view proposal_id, bool interrupted) {
  return locked_by_registry(backend, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto proposal, load(backend, proposal_id));
    if (!running(proposal)) return {};
    // Whatever keeps the workspace from becoming the next generation (a
    // link, a file too large, the system refusing one more open file) ends
    // the turn "invalid" with why: never "running" for ever, and the user
    // can discard it.
    Status captured = catching([&] { return capture_workspace(backend, proposal); });
    if (!captured.ok()) {
      // The turn's record is kept: the next turn of the chat may reuse it.
      proposal.state = std::string(state::invalid);
      proposal.error = captured.error();
      LUMORA_TRY(save(backend, proposal));
      backend.events().emit(project_review_event(proposal.project_id));
      return captured;
    }
    proposal.state = std::string(interrupted || proposal.cancel_requested ? state::interrupted : state::ready);
    LUMORA_TRY(save(backend, proposal));
    backend.events().emit(project_review_event(proposal.project_id));
    return {};
  });
}

Status finish_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                     bool interrupted) {
  LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
  for (const Proposal& proposal : live) {
    if (proposal.thread_id != thread_id) continue;
    LUMORA_TRY(finish(backend, proposal.id, interrupted));
  }
  return {};
}

Status revert_start(const Backend& backend, std::string_view proposal_id, const std::optional<Proposal>& previous) {
  return locked_by_registry(backend, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto proposal, load(backend, proposal_id));
    if (!running(proposal)) return {};
    if (previous) {
      // Its later baseline is simply written again by the chat's next start.
      LUMORA_TRY(save(backend, *previous));
    } else {
      proposal.state = std::string(state::discarded);
      LUMORA_TRY(save(backend, proposal));
      cleanup_resolved(backend, proposal);
    }
    backend.events().emit(project_review_event(proposal.project_id));
    return {};
  });
}

Status finish_turn(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                   const std::optional<std::string>& turn_id) {
  LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
  for (const Proposal& proposal : live) {
    if (proposal.thread_id != thread_id) continue;
    if (proposal.turn_id && proposal.turn_id != turn_id) continue;
    LUMORA_TRY(finish(backend, proposal.id, false));
  }
  return {};
}

Status mark_discarded(const Backend& backend, Proposal& proposal) {
  proposal.state = std::string(state::discarded);
  LUMORA_TRY(save(backend, proposal));
  if (proposal.parent) {
    LUMORA_ASSIGN_OR_RETURN(auto parent, load(backend, *proposal.parent));
    // Only a parent still waiting for this repair goes back to review; one
    // that was settled meanwhile stays settled.
    if (parent.state == state::original) {
      parent.state = std::string(state::conflicts);
      LUMORA_TRY(save(backend, parent));
    }
  }
  cleanup_resolved(backend, proposal);
  return {};
}

void cleanup_resolved(const Backend& backend, const Proposal& proposal) {
  if (!finished(proposal.state)) return;
  auto live = all(backend, proposal.project_id);
  if (!live.ok()) return;
  for (const Proposal& other : *live)
    if (other.parent == proposal.id) return;
  auto workspace = root(backend, proposal);
  if (!workspace.ok()) return;
  std::error_code ec;
  fs::remove_all(*workspace, ec);
  if (auto folder = dir(backend, proposal.id); folder.ok()) fs::remove_all(*folder / kScratchFolder, ec);
  for (const auto& [name, step] : backend.hooks<ReleaseStep>()) step.release(backend, proposal.id);
}

}  // namespace lumora::proposals
