/*
 * Turns document changes into versions by preparing a patch and a message and passing them to
 * record_locked. The public entry points that record take the history lock first and hold it until
 * they return, while accept_locked and record_replaced_edits run under a lock already held. An
 * acceptance checks that nothing moved, saves edits about to be overwritten, runs the caller's
 * write steps and then records. After an interruption, recorded tells from the saved state and the
 * branch whether an operation got through.
 */
#include "core/history/acceptance.h"

#include <algorithm>

#include "core/base/uuid.h"
#include "core/history/message.h"
#include "core/history/project_files.h"

namespace lumora::history {
namespace {

// How far `recorded` looks down the branch for an operation's commit.
constexpr int kRecordedSearchDepth = 1000;

// Records the project as it is when a path the patch replaces holds content
// HEAD does not have. The caller holds the history lock.
Status record_replaced_edits(const Location& location, const Patch& accepted) {
  // The captured patch holds what differs from HEAD, with an empty value for a deleted file.
  LUMORA_ASSIGN_OR_RETURN(auto patch, capture_patch(location));
  const bool replaces_edit = std::any_of(accepted.begin(), accepted.end(), [&](const auto& entry) {
    auto edited = patch.find(entry.first);
    // A deleted file has no content to save, and an edit equal to the accepted value loses
    // nothing. With "a" in HEAD and "c" accepted, "b" on disk needs a checkpoint but "c" does not.
    return edited != patch.end() && edited->second.has_value() && edited->second != entry.second;
  });
  if (!replaces_edit) return {};
  // The whole captured patch is recorded, including edits to paths the acceptance does not touch.
  LUMORA_TRY(record_locked(location, new_uuid(), std::string(kApplyCheckpointMessage), std::move(patch)));
  return {};
}

}  // namespace

Recording checkpoint(const Location& location, std::string message, std::optional<FileMap> files) {
  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  std::string id = new_uuid();
  // The stat cache is written while the patch is recorded.
  std::future<void> cache_saved;
  LUMORA_ASSIGN_OR_RETURN(auto patch,
                          files ? snapshot_patch(location, std::move(*files)) : capture_patch(location, &cache_saved));
  Recording recorded = record_locked(location, std::move(id), std::move(message), std::move(patch));
  // Waits while the guard is still alive, so the cache is written before the lock is released. The
  // future is not valid when `files` was given or the cache was saved inline.
  if (cache_saved.valid()) cache_saved.wait();
  return recorded;
}

Recording accept_with_subject(const Location& location, std::string id, Patch accepted,
                              const std::vector<std::string>& prompts, std::optional<std::string> subject) {
  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  return accept_locked(location, std::move(id), std::move(accepted), prompts, std::move(subject));
}

Recording accept_locked(const Location& location, std::string id, Patch accepted,
                        const std::vector<std::string>& prompts, std::optional<std::string> subject) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  Tree tree = head_tree(repo.get());
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo.get(), location.root));
  LUMORA_ASSIGN_OR_RETURN(auto entries, tracked_entries(repo.get(), document, tree.get()));
  // The message reads the old contents of the accepted paths only.
  LUMORA_ASSIGN_OR_RETURN(auto tracked, tree_files(repo.get(), entries, accepted));

  // What the recording would skip anyway, left out of the message too.
  RuleFiles rules(repo.get());
  // Paths HEAD tracks stay whatever the ignore rules say. A tracked main.log is kept, while an
  // untracked one is dropped as generated.
  for (auto it = accepted.begin(); it != accepted.end();) {
    bool drop = false;
    if (!entries.contains(it->first)) {
      if (generated(location.root, it->first)) {
        drop = true;
      } else {
        auto rp = join_prefix(document, it->first);
        // A rule file Git must not read fails the recording; any other
        // failure of the question only leaves the path out.
        if (rp.ok()) LUMORA_TRY(rules.check(*rp));
        auto ignored = rp.ok() ? rules.ignored(*rp) : Result<bool>(true);
        drop = !ignored.ok() || *ignored;
      }
    }
    it = drop ? accepted.erase(it) : std::next(it);
  }

  std::string message = acceptance_message(tracked, accepted);
  if (subject) {
    // Only the text before the first blank line is replaced: "A\n\nB" with subject "S" becomes
    // "S\n\nB". Without a blank line the result is "S\n\n".
    const auto body = message.find("\n\n");
    message = *subject + "\n\n" + (body == std::string::npos ? std::string() : message.substr(body + 2));
  }
  if (!prompts.empty()) {
    message += kPromptsHeading;
    // The separator goes between prompts, so a single prompt is followed by none.
    for (std::size_t i = 0; i < prompts.size(); ++i) message += (i ? std::string(kPromptSeparator) : "") + prompts[i];
  }
  return record_locked(location, std::move(id), std::move(message), std::move(accepted));
}

Result<Recording> accept_transaction(const Location& location, std::string_view expected_target, std::string id,
                                     Patch accepted, const std::vector<std::string>& prompts,
                                     std::optional<std::string> subject, const Application& application) {
  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());

  // Both comparisons run under the lock and before the first write, so a mismatch leaves project
  // and history as they were.
  LUMORA_ASSIGN_OR_RETURN(auto current, target(location));
  if (current != expected_target) return fail(std::string(kTargetChanged));
  LUMORA_ASSIGN_OR_RETURN(auto document,
                          application.document ? application.document() : projects::isolated_snapshot(location.root));
  if (document != application.before) return fail(std::string(kDocumentChanged));
  // Must come before write_files, which puts the merged content where the user's edits are now.
  LUMORA_TRY(record_replaced_edits(location, accepted));

  // A step that is not set is skipped, and a failing one returns before the next begins.
  if (application.write_journal)
    if (auto written = application.write_journal(); !written.ok()) return std::move(written).take_error();
  if (application.mark_applying)
    if (auto marked = application.mark_applying(); !marked.ok()) return std::move(marked).take_error();
  if (application.write_files)
    if (auto written = application.write_files(); !written.ok()) return std::move(written).take_error();
  // Uses the variant that takes no lock, since the guard above still holds it.
  return accept_locked(location, std::move(id), std::move(accepted), prompts, std::move(subject));
}

Result<bool> recorded(const Location& location, std::string_view id) {
  LUMORA_ASSIGN_OR_RETURN(auto current, state(location.root));
  if (std::find(current.completed.begin(), current.completed.end(), id) != current.completed.end()) return true;
  const auto queued = std::find_if(current.pending.begin(), current.pending.end(),
                                   [&](const Operation& op) { return op.id == id; });
  // An id neither completed nor queued is unknown here, so the branch is not searched.
  if (queued == current.pending.end()) return false;

  // The branch may already carry the commit: the process stopped after the
  // branch moved and before the state was saved.
  auto repo = open_repo(location);
  if (!repo.ok()) return false;
  Commit commit = head(repo->get());
  const std::string wanted = trailer(id);
  for (int depth = 0; commit && depth < kRecordedSearchDepth; ++depth) {
    const std::string hex = oid_hex(*git_commit_id(commit.get()));
    // Tested before the trailer, so the commit the operation was queued on is never searched
    // itself. Queued on B with C and D above it, the loop reads D, then C, and stops at B.
    if (queued->head && hex == *queued->head) return false;
    if (has_line(commit_message_text(commit.get()), wanted)) return true;
    git_commit* parent = nullptr;
    // Follows first parents only; a root commit has none and ends the search.
    if (git_commit_parent(&parent, commit.get(), 0) != 0) break;
    commit.reset(parent);
  }
  return false;
}

}  // namespace lumora::history
