/*
 * Manages the stored review of an agent's turn, a before and an after side from which paths are
 * kept or undone until the sides match and the file is removed. Finishing a turn fills the after
 * side from the project's files; resolving takes paths out of both. A keep writes an intent file,
 * records the acceptance in the history and then rewrites the review, so that start-up recovery
 * can complete an interrupted one. The registry lock covers changes to the review file, while
 * callers hold the service lock across a whole resolve. Background tasks go into a list per
 * backend that shutdown waits on.
 */
#include "core/proposals/legacy_review.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
#include <set>

#include "core/base/crash_point.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/uuid.h"
#include "core/history/capture.h"
#include "core/history/repository.h"
#include "core/history/restore.h"
#include "core/history/setup.h"
#include "core/history/state.h"
#include "core/projects/filters.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/changes.h"
#include "core/proposals/events.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/poison_mutex.h"
#include "core/runtime/shutdown_signal.h"
#include "core/runtime/worker_pool.h"

namespace lumora::proposals {

namespace fs = std::filesystem;

namespace {

struct LegacyReviewState {
  // Futures of submitted work: add_task prunes the finished ones and await_review_tasks takes the
  // whole list.
  runtime::PoisonMutex<std::vector<std::shared_future<void>>> tasks;
};

// Set on the thread that runs the start-up recovery: there is no runtime yet
// to hand background work to, so it runs in line or not at all.
thread_local bool in_recovery = false;

LegacyReviewState& legacy_state(const Backend& backend) { return backend.state<LegacyReviewState>(); }

// A task's future keeps its function, and with it what the function holds,
// until the handle is dropped: the guard is let go by hand when the work
// ends, or shutdown would wait for it for ever.
void end_operation(std::shared_ptr<OperationGuard>& guard) { guard.reset(); }

Status add_task(const Backend& backend, std::shared_future<void> task) {
  LUMORA_ASSIGN_OR_RETURN(auto tasks, legacy_state(backend).tasks.lock());
  auto& list = *tasks;
  // A wait of zero seconds just polls, so pruning does not block on running work while the list is
  // locked.
  std::erase_if(list, [](const std::shared_future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  list.push_back(std::move(task));
  return {};
}

// Ascending byte order, duplicates removed: std::string compares as bytes.
std::vector<std::string> review_paths(const Review& review) {
  std::set<std::string> paths;
  for (const auto& [path, bytes] : review.before) paths.insert(path);
  for (const auto& [path, bytes] : review.after) paths.insert(path);
  return {paths.begin(), paths.end()};
}

// A path is pending while the sides disagree about it: it is on one side only, or on both with
// different bytes. A path on neither side is not pending, so a name unknown to the review cannot
// be resolved.
bool pending(const Review& review, const std::string& path) {
  auto before = review.before.find(path);
  auto after = review.after.find(path);
  const bool in_before = before != review.before.end();
  const bool in_after = after != review.after.end();
  if (!in_before && !in_after) return false;
  // The comparison of bytes is reached only when both sides have the path, so both iterators can
  // be dereferenced.
  return in_before != in_after || before->second != after->second;
}

void drop_settled(Review& review) {
  // The loop runs over a separate list of names, so erasing from the maps does not disturb it.
  for (const std::string& path : review_paths(review))
    if (!pending(review, path)) {
      review.before.erase(path);
      review.after.erase(path);
    }
}

// Equal sides leave nothing to decide. The file must then go, because its mere existence makes
// refuse_while_legacy_review refuse.
Status save_or_remove(const fs::path& file, const Review& review) {
  if (review.before == review.after) return proposals::remove(file);
  return save(file, review);
}

// The visual capture of the project's files as they are now, with the
// policy the review's sides and the report's staleness check use: an
// isolated snapshot would refuse any link in the project, and would differ
// from that check wherever a PDF sits beside its source or a hidden folder
// such as ".vscode" exists, so the report would read as stale for ever.
// The review keeps the project's secrets on both its sides; the visual
// inputs never get them.
Result<std::string> capture_files(const Backend& backend, std::string_view project_id, std::string_view main,
                                  const projects::Snapshot& files) {
  VisualHooks hooks = backend.hook<VisualHooks>();
  if (!hooks.capture) return fail(std::string(kVisualUnavailable));
  const auto secret = [](const auto& entry) { return projects::secret_path(entry.first); };
  // Without a secret path the snapshot goes to the hook as it is; the copy is made only when
  // something has to be left out.
  if (std::none_of(files.begin(), files.end(), secret)) return hooks.capture(backend, project_id, main, files);
  projects::Snapshot inputs = files;
  std::erase_if(inputs, secret);
  return hooks.capture(backend, project_id, main, inputs);
}

Result<std::string> capture_now(const Backend& backend, std::string_view project_id, const projects::Project& project,
                                std::string_view main) {
  LUMORA_ASSIGN_OR_RETURN(auto files, projects::snapshot(project.root));
  return capture_files(backend, project_id, main, files);
}

std::string visual_main(const Json& visual) {
  auto main = visual.find("main");
  return main != visual.end() && main->is_string() ? main->get<std::string>() : std::string();
}

// A failure replaces the error text in any case. A success clears it only when clear_error is set,
// so otherwise an earlier error stays beside the new capture.
void set_visual_outcome(Json& visual, const Result<std::string>& capture, bool clear_error) {
  if (capture.ok()) {
    visual["after"] = *capture;
    visual["state"] = "preparing";
    if (clear_error) visual["error"] = nullptr;
  } else {
    visual["after"] = nullptr;
    visual["state"] = "unavailable";
    visual["error"] = capture.error();
  }
}

// Keeps "not there" apart from "cannot tell": a permission error, for example, is reported and not
// taken for a missing review.
Result<bool> file_exists(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return os_failure(errno);
}

// Whether the project's history holds the operation, recorded or queued.
bool history_holds(const Backend& backend, std::string_view project_id, const std::string& id) {
  // An unknown project or unreadable state counts as not held, which makes recovery keep its
  // intent file.
  auto project = projects::get(backend, project_id);
  if (!project.ok()) return false;
  auto state = history::state(project->root);
  if (!state.ok()) return false;
  if (std::find(state->completed.begin(), state->completed.end(), id) != state->completed.end()) return true;
  return std::any_of(state->pending.begin(), state->pending.end(),
                     [&](const history::Operation& op) { return op.id == id; });
}

Json review_view(const Review& review) {
  Json view = Json::object();
  view["active"] = review.active;
  view["changes"] = review_change_entries(review.before, review.after);
  // The empty path list makes this the id of the review as a whole. A client can send it back as
  // the expected revision, which resolve_batch_reserved compares with the same computation.
  view["revision"] = acceptance_id(review, {});
  return view;
}

// There is no revision key here, as there is no review for a later request to match.
Json empty_view() {
  Json view = Json::object();
  view["active"] = false;
  view["changes"] = Json::array();
  return view;
}

// Entries of the data folder, by name.
std::vector<std::string> data_entries(const Backend& backend) {
  // The names are gathered before anything acts on them, so recovery can remove files without an
  // open listing in the way. A folder that cannot be read gives an empty list.
  std::vector<std::string> names;
  auto data = projects::data_dir(backend);
  if (!data.ok()) return names;
  DIR* listing = ::opendir(data->c_str());
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

std::optional<std::string> between(const std::string& name, std::string_view prefix, std::string_view suffix,
                                   std::size_t minimum) {
  // The minimum equals the prefix and suffix lengths together, 7 + 5 = 12 for a review file, so
  // the subtraction below cannot wrap. "review-ab.json" has 14 bytes and yields the 2 bytes "ab".
  if (name.size() < minimum || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// An implicit intent comes from a turn start, so the start is confirmed again and the earlier
// review recorded. An explicit one comes from a keep: while the review file exists the whole
// resolve is replayed, with the stored review's revision as the expected one, and without the file
// just the history step is left.
void recover_intent(const Backend& backend, const std::string& id) {
  auto path = intent_path(backend, id);
  if (!path.ok()) return;
  auto text = read_whole_file(*path);
  if (!text.ok()) return;
  auto intent = parse_acceptance_intent(*text);
  if (!intent.ok()) return;  // stays, tried again at the next start
  auto review_file = review_path(backend, id);
  if (intent->implicit) {
    if (review_file.ok() && entry_exists(*review_file)) (void)confirm_start(*review_file);
    (void)finish_acceptance_intent(backend, id);
    return;
  }
  if (!review_file.ok()) return;
  if (!entry_exists(*review_file)) {
    (void)finish_acceptance_intent(backend, id);
    return;
  }
  auto replayed =
      project_resolve_batch(backend, id, intent->paths, false, acceptance_id(intent->review, {}));
  if (replayed.ok()) return;
  // A keep cut off after the review was saved cannot be replayed; once the
  // history holds its operation the intent has done its work. Left in place
  // it would be refused at every start.
  if (history_holds(backend, id, acceptance_id(intent->review, intent->paths)))
    ::unlink(path->c_str());
}

}  // namespace

// Only the presence of the file counts, not its content, so a damaged review blocks as well until
// it is discarded.
Status refuse_while_legacy_review(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  if (entry_exists(path)) return fail(std::string(kResolveLegacyReview));
  return {};
}

// Confirms the start of a turn. An earlier review nested in the file is accepted as a whole: its
// paths are written to an implicit intent, the file is confirmed, and the history step follows in
// the background once the registry lock is free.
Status confirm_review_start(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  bool settle = false;
  {
    LUMORA_ASSIGN_OR_RETURN(auto lock, backend.registry_lock().lock());
    if (!entry_exists(path)) return {};
    LUMORA_ASSIGN_OR_RETURN(auto review, load(path));
    bool written = true;
    if (review.previous) {
      AcceptanceIntent intent{*review.previous, review_paths(*review.previous), true};
      LUMORA_ASSIGN_OR_RETURN(auto intent_file, intent_path(backend, project_id));
      // The intent has to be on disk before the start is confirmed. A crash between the two leaves
      // both files, and recovery then repeats the confirmation.
      Status saved = atomic_private_bytes(intent_file, acceptance_intent_text(intent));
      if (!saved.ok()) history_result(backend, project_id, saved);
      written = saved.ok();
      settle = written;
      crash_point(kStartIntentWritten);
    }
    // Without its intent the earlier review stays in the file, or its
    // acceptance would be lost.
    if (written) LUMORA_TRY(confirm_start(path));
    crash_point(kStartConfirmed);
  }
  if (!settle) return {};
  if (in_recovery) return finish_acceptance_intent(backend, project_id);
  // If no guard can be had, the intent file stays, and the next resolve or start-up picks it up.
  LUMORA_ASSIGN_OR_RETURN(auto guard, backend.enter());
  auto owned = std::make_shared<OperationGuard>(std::move(guard));
  // The task can outlive this call, so it owns a copy of the id and takes its backend from the
  // guard, not from the caller's references.
  std::string id(project_id);
  std::shared_future<void> task = task_pool()
                                      .submit([owned, id]() mutable {
                                        const Backend b = owned->backend();
                                        runtime::FifoLock& service = b.service_lock();
                                        // When the wait ends in shutdown, the recording is skipped
                                        // and the intent file is left for the next start.
                                        if (service.lock_or_shutdown(b.shutdown_signal())) {
                                          try {
                                            (void)finish_acceptance_intent(b, id);
                                          } catch (...) {
                                          }
                                          // Reached after an exception too, since the handler
                                          // above swallows it; otherwise the service lock would
                                          // stay held.
                                          service.unlock();
                                        }
                                        end_operation(owned);
                                      })
                                      .share();
  return add_task(backend, std::move(task));
}

// Closes the turn with the files as they are now. Suppose an earlier review took a from 1 to 2. If
// the new turn leaves a at 2, the earlier review comes back unchanged; if it makes a 3, the two
// merge into one review from 1 to 3.
void finish_review_state(Review& review, FileMap after) {
  // Taken out first because the review owns it: assigning to the review while the source still
  // hangs below it would destroy what is being moved.
  std::unique_ptr<Review> earlier = std::move(review.previous);
  if (earlier && after == review.before) {
    review = std::move(*earlier);
    return;
  }
  if (earlier) {
    // The before side is about to reach further back than this turn, so the turn's own visual
    // comparison no longer fits it.
    review.visual.reset();
    for (const FileMap* side : {&earlier->before, &earlier->after}) {
      for (const auto& [path, bytes] : *side) {
        // Paths the earlier review left unchanged keep this turn's before content. A pending path
        // missing from the earlier before side was created back then, so it is erased to read as
        // new.
        if (!pending(*earlier, path)) continue;
        auto was = earlier->before.find(path);
        if (was != earlier->before.end())
          review.before[path] = was->second;
        else
          review.before.erase(path);
      }
    }
  }
  if (review.visual) {
    (*review.visual)["after"] = nullptr;
    (*review.visual)["state"] = "preparing";
  }
  review.after = std::move(after);
  review.active = false;
}

namespace {

// finish_review's work under the registry lock: whether a report is due, or
// nothing when there was no active review to settle.
Result<std::optional<bool>> finish_review_locked(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  if (!entry_exists(path)) return std::optional<bool>();
  LUMORA_ASSIGN_OR_RETURN(auto review, load(path));
  // A review already closed yields nothing, so finishing twice neither captures again nor
  // announces anything.
  if (!review.active) return std::optional<bool>();
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  // The review's sides were taken with the default policy; the new side
  // must be too, or every file it leaves out would read as deleted. The
  // visual side is captured from this same snapshot.
  LUMORA_ASSIGN_OR_RETURN(auto files, projects::snapshot(project.root));
  std::optional<Result<std::string>> capture;
  // Must come before the next step, which moves the snapshot away.
  if (review.visual) capture = capture_files(backend, project_id, visual_main(*review.visual), files);
  finish_review_state(review, std::move(files));
  if (review.visual && capture) {
    // An earlier review that was brought back keeps its own visual outcome unless that is still
    // being prepared.
    auto state = review.visual->find("state");
    if (state != review.visual->end() && *state == "preparing") set_visual_outcome(*review.visual, *capture, false);
  }
  // The after side is a whole project snapshot at this point. Dropping equal paths leaves the
  // differences, and the test for a due report below relies on that.
  drop_settled(review);
  LUMORA_TRY(save_or_remove(path, review));
  return std::optional<bool>(review.visual.has_value() && review.before != review.after);
}

Status refresh_review_locked(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto review, load(path));
  if (review.active) return fail(std::string(kWaitForAgent));
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  // Rereads just the paths the review already names; changes to other files are not picked up.
  // With before 1 and after 2, a file that now holds 1 is settled and leaves the review, while one
  // that now holds 3 stays with 3 as its after side.
  for (const std::string& name : review_paths(review)) {
    LUMORA_ASSIGN_OR_RETURN(auto file, projects::resolve(project.root, name));
    int code = 0;
    auto bytes = read_whole_file(file, &code);
    if (bytes.ok())
      review.after[name] = std::move(*bytes);
    else if (code == ENOENT)
      review.after.erase(name);
    else
      return std::move(bytes).take_error();
    if (!pending(review, name)) {
      review.before.erase(name);
      review.after.erase(name);
    }
  }
  if (review.visual) {
    (*review.visual)["generation"] = new_uuid();
    set_visual_outcome(*review.visual, capture_now(backend, project_id, project, visual_main(*review.visual)), true);
  }
  return save_or_remove(path, review);
}

}  // namespace

Status finish_review(const Backend& backend, std::string_view project_id) {
  // The event and the report come after the registry lock is released. An empty result means
  // nothing was settled, and no event is sent.
  LUMORA_ASSIGN_OR_RETURN(auto report,
                          projects::with_registry_lock(backend, [&] { return finish_review_locked(backend, project_id); }));
  if (!report) return {};
  backend.events().emit(project_review_event(project_id));
  if (*report) return schedule_visual_report(backend, project_id, true);
  return {};
}

Result<Json> refresh_review(const Backend& backend, std::string_view project_id) {
  // project_review takes the registry lock itself, so this locked step has to end before the view
  // is built.
  LUMORA_TRY(projects::with_registry_lock(backend, [&] { return refresh_review_locked(backend, project_id); }));
  backend.events().emit(project_review_event(project_id));
  LUMORA_TRY(schedule_visual_report(backend, project_id, true));
  return project_review(backend, project_id);
}

// Intents go first, since settling one can remove or rewrite the review that the second pass would
// look at. The folder is listed again for that pass for the same reason.
void recover(const Backend& backend) {
  in_recovery = true;
  // One intent or review that cannot be settled is left for the next start;
  // the others are settled and the backend starts.
  for (const std::string& name : data_entries(backend))
    if (auto id = between(name, "history-accept-", ".json", 20))
      (void)catching([&]() -> Status {
        recover_intent(backend, *id);
        return {};
      });
  for (const std::string& name : data_entries(backend))
    if (auto id = between(name, "review-", ".json", 12)) (void)catching([&] { return finish_review(backend, *id); });
  in_recovery = false;
}

Result<Json> project_review(const Backend& backend, std::string_view project_id) {
  // Held across the existence check and the load, so both see the same state of the file.
  LUMORA_ASSIGN_OR_RETURN(auto lock, backend.registry_lock().lock());
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  if (!entry_exists(path)) return empty_view();
  LUMORA_ASSIGN_OR_RETURN(auto review, load_inner(path, true));
  return review_view(review);
}

Status project_resolve_review(const Backend& backend, std::string_view project_id, std::string path, bool undo) {
  LUMORA_TRY(project_resolve_batch(backend, project_id, {std::move(path)}, undo, std::nullopt));
  return {};
}

Result<Json> project_resolve_batch(const Backend& backend, std::string_view project_id, std::vector<std::string> paths,
                                   bool undo, std::optional<std::string> expected_revision) {
  runtime::FifoLock& service = backend.service_lock();
  // Fails at once when another operation holds the service lock, instead of queueing behind it.
  if (!service.try_lock()) return fail(std::string(kOperationInProgress));
  // Created after the lock is taken, so the unlock runs on return and on an exception, but not
  // when try_lock failed.
  struct Release {
    runtime::FifoLock& lock;
    ~Release() { lock.unlock(); }
  } release{service};
  return resolve_batch_reserved(backend, project_id, std::move(paths), undo, std::move(expected_revision));
}

// The caller must hold the service lock. The work has three phases: check every path under the
// registry lock, record a keep in the history with that lock free, then lock again and apply the
// result to the review. A history failure does not stop a keep; it comes back as the answer's
// warning.
Result<Json> resolve_batch_reserved(const Backend& backend, std::string_view project_id,
                                    std::vector<std::string> paths, bool undo,
                                    std::optional<std::string> expected_revision) {
  // Order and duplicates must not matter. The same selection has to give the same operation id,
  // and undoing a path twice would fail the second time, as the file no longer matches the after
  // side.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty()) return fail(std::string(kNoChangesSelected));
  // An implicit intent lives at the same path as the one a keep writes below, so it has to be
  // settled before it is overwritten.
  history_result(backend, project_id, settle_implicit_history(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  const history::Location location{project.root, backend.config().home_dir};

  Review review;
  {
    LUMORA_ASSIGN_OR_RETURN(auto lock, backend.registry_lock().lock());
    LUMORA_ASSIGN_OR_RETURN(auto loaded, load(path));
    review = std::move(loaded);
    if (review.active) return fail(std::string(kWaitForAgent));
    // The revision covers the whole review, so a change to a path outside the selection is refused
    // too.
    if (expected_revision && *expected_revision != acceptance_id(review, {}))
      return fail(std::string(kReviewChanged));
    for (const std::string& name : paths) {
      // Checking the selection before anything is written means one unsuitable path turns down the
      // whole batch with no file touched.
      if (!pending(review, name)) return fail(std::string(kNoPendingChange));
      LUMORA_ASSIGN_OR_RETURN(auto file, projects::resolve(project.root, name));
      int code = 0;
      auto current = read_whole_file(file, &code);
      if (!current.ok() && code != ENOENT) return std::move(current).take_error();
      auto after = review.after.find(name);
      // The disk agrees with the review when both have the same bytes or both lack the file. A
      // file deleted since the review therefore counts as changed, unless the after side lacks it
      // too.
      const bool same = current.ok() ? after != review.after.end() && after->second == *current
                                     : after == review.after.end();
      if (same) continue;
      // A generated output the history does not track may have been built
      // again since; keeping it records the agent's version all the same.
      if (!undo && history::untracked_output(location, name)) continue;
      return fail(ErrorCode::changed_on_disk, std::string(kFileChangedOnDisk) + name + std::string(kRefreshBeforeAccepting));
    }
  }
  crash_point(kKeepChecked);

  std::optional<std::string> history_warning;
  if (!undo) {
    LUMORA_ASSIGN_OR_RETURN(auto intent_file, intent_path(backend, project_id));
    Status written =
        atomic_private_bytes(intent_file, acceptance_intent_text(AcceptanceIntent{review, paths, false}));
    // Without the intent the keep still goes on; what it loses is the replay after a crash.
    if (!written.ok()) history_result(backend, project_id, written);
    crash_point(kKeepIntentWritten);
    Status recorded = [&]() -> Status {
      // The baseline has the review's changes taken back out. Starting from the current files
      // would put the agent's changes into the starting state, where the accepted patch could not
      // stand as a change of its own.
      LUMORA_ASSIGN_OR_RETURN(auto baseline, history_baseline(backend, project_id));
      LUMORA_TRY(history::initialize(location, std::move(baseline)));
      return record_acceptance(backend, project_id, review, paths);
    }();
    if (!recorded.ok()) history_warning = recorded.error();
    history_result(backend, project_id, recorded);
    crash_point(kKeepRecorded);
  }

  {
    LUMORA_ASSIGN_OR_RETURN(auto lock, backend.registry_lock().lock());
    LUMORA_ASSIGN_OR_RETURN(auto current, load(path));
    // The registry lock was free during the history step, so the review is loaded and compared
    // again. On a mismatch the review file is left as it is.
    if (acceptance_id(current, {}) != acceptance_id(review, {})) return fail(std::string(kReviewChangedWhileSaving));
    std::size_t written = 0;
    for (const std::string& name : paths) {
      if (undo) {
        LUMORA_TRY(undo_change(project.root, review, name));
        crash_point(std::string(kUndoFileWrittenPrefix) + std::to_string(++written));
      }
      // Kept or undone, the path leaves both sides, and the paths not selected remain pending.
      current.before.erase(name);
      current.after.erase(name);
    }
    // An undo has just changed project files, so the visual after side is captured again. A keep
    // leaves the files as they were.
    if (undo && current.visual)
      set_visual_outcome(*current.visual,
                         capture_now(backend, project_id, project, visual_main(*current.visual)), false);
    LUMORA_TRY(save_or_remove(path, current));
  }
  crash_point(kKeepApplied);

  if (!undo) {
    // The intent goes last, after the review is saved, and only if the history has recorded or
    // queued something. After a failure with nothing queued it stays for a retry at the next
    // start.
    if (!history_warning || has_pending(backend, project_id)) {
      LUMORA_ASSIGN_OR_RETURN(auto intent_file, intent_path(backend, project_id));
      ::unlink(intent_file.c_str());
    }
    crash_point(kKeepIntentDeleted);
  }
  backend.events().emit(project_review_event(project_id));
  // A keep passes false and asks just for cleanup; an undo also needs a new report.
  LUMORA_TRY(schedule_visual_report(backend, project_id, undo));
  Json answer = Json::object();
  answer["accepted"] = !undo;
  answer["historyWarning"] = history_warning ? Json(*history_warning) : Json(nullptr);
  answer["projectId"] = std::string(project_id);
  return answer;
}

// Puts one path back to its before content, provided the disk still shows the after side. A file
// the agent created is deleted, one it deleted is written again with its parent folders, and one
// it edited is replaced. An edit made since the review is refused and not overwritten.
Status undo_change(const fs::path& root, const Review& review, std::string_view path) {
  LUMORA_ASSIGN_OR_RETURN(auto file, projects::resolve(root, path));
  const std::string key(path);
  auto after = review.after.find(key);
  int code = 0;
  auto current = read_whole_file(file, &code);
  if (current.ok()) {
    if (after == review.after.end() || after->second != *current) return fail(std::string(kFileChangedSinceReview));
  } else if (code == ENOENT) {
    if (after != review.after.end()) return fail(std::string(kFileChangedSinceReview));
  } else {
    return std::move(current).take_error();
  }
  auto before = review.before.find(key);
  if (before != review.before.end()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ErrorCode::system, ec.message());
    // Whole or not at all, keeping the file's mode: a crash never leaves
    // the user's file half written.
    return replace_file(file, before->second);
  }
  // A file that was already missing when read needs no removal, and one that vanishes in between
  // counts as removed.
  if (current.ok() && ::unlink(file.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

// Moves an unreadable review aside instead of deleting it, which frees the project while its
// content stays on disk.
Status discard_damaged_review(const Backend& backend, std::string_view project_id) {
  {
    LUMORA_ASSIGN_OR_RETURN(auto lock, backend.registry_lock().lock());
    LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
    LUMORA_ASSIGN_OR_RETURN(auto exists, file_exists(path));
    if (!exists) return fail(std::string(kNoReview));
    // A review that loads has to be resolved path by path, so it is refused here.
    if (load(path).ok()) return fail(std::string(kReviewReadable));
    LUMORA_ASSIGN_OR_RETURN(auto data, projects::data_dir(backend));
    // One folder per discard: the review's name stays recognisable inside.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // The stamp is exact to the second; the uuid keeps two discards within one second apart.
    const fs::path target = data / kDamagedReviewsFolder / (std::string(stamp) + "-" + new_uuid());
    LUMORA_TRY(make_private_folder(target));
    const fs::path blobs = blob_folder(path);
    // The blobs first: the JSON file is what locks the project, so it goes
    // last, and a crash in between leaves a review that still cannot be
    // read and can be discarded again.
    if (entry_exists(blobs) && ::rename(blobs.c_str(), (target / blobs.filename()).c_str()) != 0)
      return os_failure(errno);
    if (::rename(path.c_str(), (target / path.filename()).c_str()) != 0) return os_failure(errno);
  }
  backend.events().emit(project_review_event(project_id));
  return {};
}

// Runs the visual hooks in the background. During recovery, or when no guard can be had, the work
// is skipped and the result is still a success.
Status schedule_visual_report(const Backend& backend, std::string_view project_id, bool report) {
  if (in_recovery) return {};
  auto guard = backend.enter();
  if (!guard.ok()) return {};
  auto owned = std::make_shared<OperationGuard>(std::move(*guard));
  std::string id(project_id);
  std::shared_future<void> task = task_pool()
                                      .submit([owned, id, report]() mutable {
                                        const Backend b = owned->backend();
                                        VisualHooks hooks = b.hook<VisualHooks>();
                                        try {
                                          if (report) {
                                            if (hooks.report) hooks.report(b, id);
                                            // The callers have already announced the changed
                                            // review; this second event follows the report step,
                                            // so a listener can fetch the view again.
                                            b.events().emit(project_review_event(id));
                                          }
                                          // Cleanup runs with or without a report, but an
                                          // exception from the report step skips it.
                                          if (hooks.cleanup) hooks.cleanup(b, id);
                                        } catch (...) {
                                        }
                                        end_operation(owned);
                                      })
                                      .share();
  return add_task(backend, std::move(task));
}

// Takes the list under its lock and waits with the lock free, so a slow task does not block others
// from using the list. A poisoned lock is ignored, as shutdown still has to wait for the work.
// Waiting, unlike getting the value, does not rethrow a task's exception.
void await_review_tasks(const Backend& backend) {
  std::vector<std::shared_future<void>> taken;
  {
    auto tasks = legacy_state(backend).tasks.lock_ignoring_poison();
    taken.swap(*tasks);
  }
  for (const auto& task : taken) task.wait();
}

namespace legacy {

// Has to run before the first task is added, since legacy_state looks the state up and does not
// create it.
void install_state(const Backend& backend) {
  backend.install_state<LegacyReviewState>();
  backend.add_shutdown_step("legacy review tasks", [](const Backend& b) { await_review_tasks(b); });
}

}  // namespace legacy

}  // namespace lumora::proposals
