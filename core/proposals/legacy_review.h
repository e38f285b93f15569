// The legacy project review: one review per project, "review-<id>.json" in
// the data folder, left by earlier versions. Nothing creates one any more,
// but an existing one is read, closed when a turn ends, kept or undone file
// by file, refreshed from disk and settled again after a crash. While it
// exists the project is locked (lock.h).
//
// A keep is journalled by an acceptance intent ("history-accept-<id>.json"):
// written before the history is touched and deleted once the history holds
// the acceptance, so a crash at any step ends in exactly one commit.
//
// The agent bridge calls, at its turn's edges:
//   - before sending a prompt: `refuse_while_legacy_review`;
//   - on "turn/started": `confirm_review_start` (result ignored);
//   - on "turn/completed", when the agent's output ends and at shutdown, for
//     each chat record: `finish_review` (result ignored).
// Background work (settling an implicit intent, visual reports) holds an
// operation guard and is awaited by this module's shutdown step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/proposals/review.h"
#include "core/proposals/turns.h"  // kResolveLegacyReview

namespace lumora::proposals {

// The refusals of keeping and undoing, in the order a batch can meet them.
inline constexpr std::string_view kOperationInProgress = "Project operation in progress. Retry accepting changes.";
inline constexpr std::string_view kNoChangesSelected = "No changes selected";
inline constexpr std::string_view kWaitForAgent = "Wait for the agent to finish";
inline constexpr std::string_view kReviewChanged = "Review changed. Refresh before accepting.";
inline constexpr std::string_view kNoPendingChange = "No pending change for this file";
inline constexpr std::string_view kFileChangedOnDisk = "File changed on disk: ";
inline constexpr std::string_view kRefreshBeforeAccepting = ". Refresh the review before accepting.";
inline constexpr std::string_view kReviewChangedWhileSaving = "Review changed while saving history";
inline constexpr std::string_view kFileChangedSinceReview =
    "File changed since review. Keep current contents or reload.";

// Discarding is only for a review that cannot be read.
inline constexpr std::string_view kReviewReadable = "The review can be read. Keep or undo its changes instead.";
inline constexpr std::string_view kNoReview = "There is no review for this project";
inline constexpr std::string_view kDamagedReviewsFolder = "damaged-reviews";
inline constexpr std::string_view kVisualUnavailable = "Visual change reports are not available";

// Named crash points (see core/base/crash_point.h): a keep, in order, and a
// turn start.
inline constexpr std::string_view kKeepChecked = "review-keep-checked";
inline constexpr std::string_view kKeepIntentWritten = "review-keep-intent-written";
inline constexpr std::string_view kKeepRecorded = "review-keep-recorded";
inline constexpr std::string_view kKeepApplied = "review-keep-applied";
inline constexpr std::string_view kKeepIntentDeleted = "review-keep-intent-deleted";
// After the n-th file an undo wrote (from 1): "review-undo-file-<n>".
inline constexpr std::string_view kUndoFileWrittenPrefix = "review-undo-file-";
inline constexpr std::string_view kStartIntentWritten = "review-start-intent-written";
inline constexpr std::string_view kStartConfirmed = "review-start-confirmed";

// What the visual review lends the legacy review: a hook it adds from its
// install. Until then a capture fails with kVisualUnavailable (the record
// becomes "unavailable") and a report or clean-up does nothing.
struct VisualHooks {
  // (backend, project id, main document, the project's files) -> the
  // artifact id of a capture of those inputs.
  std::function<Result<std::string>(const Backend&, std::string_view, std::string_view, const FileMap&)> capture;
  // The "visual_report" operation for the project; its outcome is recorded
  // in the review's visual record by the operation itself.
  std::function<void(const Backend&, std::string_view)> report;
  std::function<void(const Backend&, std::string_view)> cleanup;
};

// Life cycle.
Status refuse_while_legacy_review(const Backend& backend, std::string_view project_id);
Status confirm_review_start(const Backend& backend, std::string_view project_id);
Status finish_review(const Backend& backend, std::string_view project_id);
void finish_review_state(Review& review, FileMap after);
Result<Json> refresh_review(const Backend& backend, std::string_view project_id);
// At construction, before the proposal recovery: intents left by a crash,
// then every review left active. Never fails.
void recover(const Backend& backend);

// The review view {active, changes, revision}.
Result<Json> project_review(const Backend& backend, std::string_view project_id);
Status project_resolve_review(const Backend& backend, std::string_view project_id, std::string path, bool undo);
// Tries the service lock once (kOperationInProgress when held).
Result<Json> project_resolve_batch(const Backend& backend, std::string_view project_id, std::vector<std::string> paths,
                                   bool undo, std::optional<std::string> expected_revision);
// The caller holds the service lock. {accepted, historyWarning, projectId}.
Result<Json> resolve_batch_reserved(const Backend& backend, std::string_view project_id,
                                    std::vector<std::string> paths, bool undo,
                                    std::optional<std::string> expected_revision);
// Puts `path` back as the review found it before the agent: by temporary
// file, flush and rename, keeping the file's mode.
Status undo_change(const std::filesystem::path& root, const Review& review, std::string_view path);

// A review that cannot be loaded moves, with its blobs, to
// "damaged-reviews/" in the data folder, once the user confirms; the
// project is then free. Refused for a review that loads.
Status discard_damaged_review(const Backend& backend, std::string_view project_id);

// Starts the visual report task of the project: with `report`, the report
// operation and "project-review"; always the clean-up. Nothing once
// shutdown has begun.
Status schedule_visual_report(const Backend& backend, std::string_view project_id, bool report);
// Waits for every background task of the legacy review (tests, shutdown).
void await_review_tasks(const Backend& backend);

// Installs the state, its shutdown step, the commands and `review_refresh`.
namespace legacy {
void install_state(const Backend& backend);
}

}  // namespace lumora::proposals
