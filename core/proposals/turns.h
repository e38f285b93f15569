// A proposal through the agent turns of its chat. The agent bridge calls
// these at fixed points of a turn:
//
//   begin_for_chat   at the start of every turn (codex_send): finds or makes
//                    the chat's proposal; the agent works in its workspace
//   bind             once the agent answered thread/start or thread/resume
//   set_turn         once the agent answered turn/start
//   steer            after the agent accepted turn/steer
//   cancel_thread    before asking for turn/interrupt, and at shutdown
//   finish_turn      on turn/completed
//   finish_thread    when the agent exited, and at shutdown
//   finish           when sending the turn failed (interrupted)
//   revert_start     when the agent refused the turn before it began
//
// Every turn start and turn end writes a new numbered baseline, so that the
// review operations always compare a known state. All take the registry lock
// (the store's lock) for their whole run, except finish_thread and
// finish_turn, which list without it and lock once per record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/proposals/store.h"

namespace lumora::proposals {

inline constexpr std::string_view kResolveLegacyReview =
    "Resolve the legacy project review before starting concurrent proposals";
inline constexpr std::string_view kChatBusy = "This chat already has an active turn or application";
inline constexpr std::string_view kDataInsideDocument =
    "Application data must be outside the document to isolate agent workspaces";

// `previous`, when given, receives the chat's record as it was before this
// start (none for a proposal the start made).
Result<Proposal> begin_for_chat(const Backend& backend, std::string_view project_id,
                                const std::optional<std::string>& thread_id,
                                const std::optional<std::string>& history_prompt,
                                const std::optional<std::string>& chat_id,
                                std::optional<Proposal>* previous = nullptr);

// Records the thread on the stored record (re-read under the lock, so a
// finish or cancel that came in meanwhile is kept) and refreshes `proposal`
// to what was saved.
Status bind(const Backend& backend, Proposal& proposal, std::string_view thread_id);
Status set_turn(const Backend& backend, std::string_view proposal_id, std::string_view turn_id);
Status steer(const Backend& backend, std::string_view project_id, std::string_view thread_id,
             std::string_view prompt);
Status cancel_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id);

// Ends the turn of a running proposal: captures its workspace as the new
// result ("ready", or "interrupted" when cut off or cancelled), or marks it
// "invalid" when the workspace cannot be captured. Anything not running is
// left alone.
Status finish(const Backend& backend, std::string_view proposal_id, bool interrupted);
Status finish_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                     bool interrupted);

// Undoes a start the agent refused: nothing ran in the workspace. A proposal
// the start made is discarded; one it reused gets its earlier record back,
// its changes with it.
Status revert_start(const Backend& backend, std::string_view proposal_id, const std::optional<Proposal>& previous);
Status finish_turn(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                   const std::optional<std::string>& turn_id);

// Deletes the workspace of a finished proposal that no live proposal names
// as its parent, then runs the release steps of the subsystems above (their
// own leftovers of the proposal). The caller holds the registry lock;
// failures are ignored.
void cleanup_resolved(const Backend& backend, const Proposal& proposal);

// Saves the proposal discarded, sends a parent waiting for it back to review
// and releases its workspace. The caller holds the registry lock.
Status mark_discarded(const Backend& backend, Proposal& proposal);

// A step run when a proposal's workspace is released, with the proposal id:
// a hook a subsystem above adds from its install. It runs under the registry
// lock, so it must not wait for anything.
struct ReleaseStep {
  void (*release)(const Backend& backend, std::string_view proposal_id) = nullptr;
};

}  // namespace lumora::proposals
