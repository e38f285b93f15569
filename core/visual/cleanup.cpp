/*
 * Works out which entries of an owner's folder may go and deletes them, ignoring removal errors,
 * so an entry that cannot be deleted simply stays. cleanup gathers the referenced ids first and
 * scans afterwards; the two proposal paths share remove_owner_folder, which spares only pinned
 * entries. All three delete with the lock of BuildState held, and cleanup takes that lock before
 * the registry lock. release_proposal_builds may be called with the registry lock already held, so
 * it only tries the build lock and otherwise hands the work to a task.
 */
#include "core/visual/cleanup.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/base/files.h"
#include "core/projects/registry.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/proposals/store.h"
#include "core/runtime/shutdown_signal.h"
#include "core/runtime/worker_pool.h"
#include "core/visual/artifacts.h"
#include "core/visual/record.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;

// A link goes itself; a folder goes with what it holds (links inside are
// removed, not followed).
void remove_entry(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  else fs::remove_all(path, ec);
}

// status follows links, so a link to a folder counts as a folder here, while a dangling link or a
// failed lookup does not.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

void sweep_build_folders(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kBuildFolderPrefix)) remove_entry(it->path());
}

// Adds the before and after ids of the review and of each earlier one reached through previous. A
// record that does not parse fails the whole walk: skipping it would leave its ids out of the set,
// and cleanup would delete artifacts still in use.
Status collect(const proposals::Review& review, std::set<std::string>& referenced) {
  for (const proposals::Review* current = &review; current; current = current->previous.get()) {
    if (!current->visual) continue;
    LUMORA_ASSIGN_OR_RETURN(std::optional<VisualReview> record, parse_record(&*current->visual));
    if (!record) continue;
    if (record->before) referenced.insert(*record->before);
    if (record->after) referenced.insert(*record->after);
  }
  return {};
}

// With the build lock held: every unpinned entry goes, the folder too when
// nothing is left.
void remove_owner_folder(BuildState& state, const fs::path& folder) {
  std::error_code ec;
  bool kept = false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (pinned(state, it->path())) {
      kept = true;
      continue;
    }
    remove_entry(it->path());
  }
  if (!kept) remove_entry(folder);
}

}  // namespace

Status cleanup(const Backend& backend, std::string_view project_id) {
  BuildState& state = build_state(backend);
  std::lock_guard build_lock(state.lock);
  LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
  LUMORA_ASSIGN_OR_RETURN(fs::path folder, directory(backend, project_id));

  // Without a review file the set starts empty and only the id in "latest.json" is added. If the
  // review names A and B, "latest.json" names B and the folder holds A, B and C, then C goes
  // unless it is pinned.
  std::set<std::string> referenced;
  LUMORA_ASSIGN_OR_RETURN(fs::path review_file, proposals::review_path(backend, project_id));
  if (entry_exists(review_file)) {
    LUMORA_ASSIGN_OR_RETURN(proposals::Review review, proposals::load_inner(review_file, false));
    LUMORA_TRY(collect(review, referenced));
  }
  if (auto latest = read_whole_file(folder / kLatestFile); latest.ok())
    if (auto name = parse_json(*latest); name.ok() && name->is_string()) referenced.insert(name->get<std::string>());

  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const bool held = pinned(state, entry);
    // Plain files such as "latest.json" are passed over and survive the scan.
    if (!is_folder(entry)) continue;
    if (!referenced.contains(entry.filename().native()) && !held) {
      remove_entry(entry);
      continue;
    }
    // Kept: no build can be inside it while the lock is held.
    if (!fs::is_symlink(fs::symlink_status(entry, ec))) sweep_build_folders(entry);
  }
  return {};
}

void release_proposal_builds(const Backend& backend, std::string_view proposal_id) {
  auto folder = directory(backend, proposal_id);
  if (!folder.ok() || !entry_exists(*folder)) return;
  BuildState& state = build_state(backend);
  if (state.lock.try_lock()) {
    std::lock_guard held(state.lock, std::adopt_lock);
    remove_owner_folder(state, *folder);
    return;
  }
  // A build holds the lock for as long as its compile takes: never wait for
  // it under the caller's registry lock.
  auto guard = backend.enter();
  if (!guard.ok()) return;
  // The task has its own copies of the backend and the path, because the caller's may be gone when
  // it runs, and it keeps the guard until it ends. When shutdown comes before the lock, nothing is
  // deleted and the folder waits for the sweep at the next start.
  task_pool().spawn([backend = backend, guard = std::make_shared<OperationGuard>(std::move(*guard)),
                     path = *folder]() {
    BuildState& builds = build_state(backend);
    if (!builds.lock.lock_or_shutdown(backend.shutdown_signal())) return;
    std::lock_guard held(builds.lock, std::adopt_lock);
    remove_owner_folder(builds, path);
  });
}

void sweep_released_proposals(const Backend& backend) {
  auto data = projects::data_dir(backend);
  if (!data.ok()) return;
  BuildState& state = build_state(backend);
  std::lock_guard held(state.lock);
  std::error_code ec;
  for (fs::directory_iterator it(*data / kVisualFolder, ec), end; !ec && it != end; it.increment(ec)) {
    // Project folders name no proposal and are left to the clean-up.
    auto proposal = proposals::load(backend, it->path().filename().native());
    if (!proposal.ok() || !proposals::finished(proposal->state)) continue;
    auto workspace = proposals::root(backend, *proposal);
    // A workspace still on disk means the proposal has not been released, so its builds stay even
    // though it is finished. A root that cannot be worked out also keeps them.
    if (!workspace.ok() || entry_exists(*workspace)) continue;
    remove_owner_folder(state, it->path());
  }
}

}  // namespace lumora::visual
