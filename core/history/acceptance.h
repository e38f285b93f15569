// The entry points that turn a change of the document into a history
// version: a checkpoint of the project as it is, a set of accepted agent
// changes with a composed message, and the acceptance transaction that
// applies an accepted proposal and records it as one crash-safe unit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/history/capture.h"
#include "core/history/recording.h"

namespace lumora::history {

inline constexpr std::string_view kTargetChanged = "Git target changed during merge; retry";
inline constexpr std::string_view kDocumentChanged = "Main document changed during acceptance; retry";
inline constexpr std::string_view kPromptsHeading = "\n\nUser prompts:\n";
inline constexpr std::string_view kPromptSeparator = "\n\n---\n\n";
inline constexpr std::string_view kApplyCheckpointMessage =
    "docs(history): checkpoint before applying the agent's changes";

// Records the project's current content (or `files`) under a fresh operation
// id. Takes the history lock.
Recording checkpoint(const Location& location, std::string message, std::optional<FileMap> files = std::nullopt);

// Records accepted agent changes under `id` with a composed message; a
// subject replaces the composed subject line. `accept_locked` expects the
// caller to hold the history lock; `accept_with_subject` takes it.
Recording accept_with_subject(const Location& location, std::string id, Patch accepted,
                              const std::vector<std::string>& prompts, std::optional<std::string> subject);
Recording accept_locked(const Location& location, std::string id, Patch accepted,
                        const std::vector<std::string>& prompts, std::optional<std::string> subject);

// The proposal's side of an acceptance, in the order the transaction runs
// it: `before` is the document the proposal was merged against (its
// journal's `before`); then the journal is written, the proposal marked
// applying, and the merged files written into the project. The proposal
// recovery relies on that order.
struct Application {
  FileMap before;
  // The document as it is now, compared with `before`; an isolated snapshot
  // of the root when not given.
  std::function<Result<FileMap>()> document;
  std::function<Status()> write_journal;
  std::function<Status()> mark_applying;
  std::function<Status()> write_files;
};

// A path the application replaces whose content in the project differs from
// HEAD (the user changed it after the last version) is first recorded as a
// version of its own, kApplyCheckpointMessage, so that nothing the user wrote
// is lost by the apply.
// Either the transaction's own failure (nothing was recorded or written:
// retry is possible), or the recording's result once the project holds the
// accepted content. Takes the history lock.
Result<Recording> accept_transaction(const Location& location, std::string_view expected_target, std::string id,
                                     Patch accepted, const std::vector<std::string>& prompts,
                                     std::optional<std::string> subject, const Application& application);

// Whether the operation is recorded: its id is completed, or it is still
// queued but a commit carrying its trailer already sits on the branch above
// the commit it was queued on (a crash after the branch moved).
Result<bool> recorded(const Location& location, std::string_view id);

}  // namespace lumora::history
