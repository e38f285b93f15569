// Applying a proposal, on the proposal's side, and settling applications
// that a crash cut off.
//
// An application is journalled: before the first file of the document is
// touched, the history's acceptance transaction writes the journal
// (application.json: the proposal, the document it was merged against, the
// merged document and the history target), marks the proposal "applying",
// writes the merged files and commits. `record_with` then marks the proposal
// "applied" (its parent "superseded"), releases the workspaces and deletes
// the journal. A journal left behind is rolled forward by the recovery pass,
// which runs before the first command and whenever the page asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/history/state.h"
#include "core/proposals/store.h"

namespace lumora::proposals {

inline constexpr std::string_view kReturnToBranch =
    "Interrupted application: return to its original Git branch and revision before retrying";
inline constexpr std::string_view kExternalEdit = "Interrupted application has an external edit: ";
inline constexpr std::string_view kMissingJournal =
    "Interrupted application left no journal; discard the proposal to unlock the project";

// Completes an application and returns the history's warning, if any. With
// a target the whole acceptance transaction runs (journal, "applying", the
// files, the commit); without one (recovery) the files are already in place
// and only the recording runs. A failure after the journal was written is
// rolled forward at once, or, when that fails too, the document is put back
// as it was, so it is never left half-written.
Result<std::optional<std::string>> record_with(const Backend& backend, const Journal& journal,
                                               const std::optional<std::string>& target);

// The accepted patch of a journal: every path whose bytes differ between
// `before` and `after`, with its `after` bytes or none.
history::Patch accepted_patch(const Journal& journal);

// The journal cut down to the paths of `patch` (its accepted patch): what
// recovery rolls forward, checks and records is the same as with the whole
// document on both sides.
Journal changed_part(const Journal& journal, const history::Patch& patch);

// Settles every proposal folder: a journal is rolled forward (or the reason
// it cannot be is kept as the proposal's error and the history warning);
// at start-up a turn left running is settled as interrupted.
void recover_inner(const Backend& backend, bool startup);

// Rolls one proposal's journal forward (the recovery of one folder).
Result<std::optional<std::string>> replay(const Backend& backend, const Proposal& proposal);

// Sends "project-history" {projectId, warning}.
void emit_history(const Backend& backend, std::string_view project_id, const std::optional<std::string>& warning);

}  // namespace lumora::proposals
