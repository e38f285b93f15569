#include "core/proposals/application.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <system_error>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/history/acceptance.h"
#include "core/history/events.h"
#include "core/history/repository.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/crash.h"
#include "core/proposals/ids.h"
#include "core/proposals/review_storage.h"
#include "core/proposals/turns.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

history::Location location_of(const Backend& backend, const projects::Project& project) {
  return history::Location{project.root, backend.config().home_dir};
}

// Each file written into the document is a point a crash test can stop at.
Status file_written(std::size_t n) {
  const std::string point = file_written_point(n);
  crash_point(point);
  return fault_point(point);
}

// A process killed while it replaced a file of the document may leave the
// temporary file beside it; before the roll-forward looks at the document,
// those of ours in the folders the journal touches go, or the next version
// the user records would carry them.
void sweep_temporary_files(const fs::path& root, const history::Patch& patch) {
  auto canonical = projects::resolve(root, "");
  if (!canonical.ok()) return;
  projects::Opened opened_root = projects::open_root(*canonical);
  if (!opened_root.ok()) return;
  std::set<std::string_view> folders;
  for (const auto& [path, value] : patch) folders.insert(projects::split_parent(path).first);
  for (std::string_view folder : folders) {
    projects::Opened opened = projects::open_folder_beneath(opened_root.fd.get(), folder, false);
    if (opened.ok()) remove_stale_temp_files_at(opened.fd.get(), std::chrono::seconds(0));
  }
}

Status remove_journal(const fs::path& folder) {
  if (::unlink((folder / kJournalFile).c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

// Puts back the document the journal was merged against, where the
// application wrote it; then the proposal is as it was, with the failure as
// its error, and the journal goes. Refuses a file that is neither side.
Status roll_back(const Backend& backend, const projects::Project& project, const Journal& journal,
                 const std::string& failure) {
  LUMORA_ASSIGN_OR_RETURN(auto current,
                          projects::isolated_snapshot(project.root, known_paths(journal.before, journal.after)));
  FileMap restored = current;
  for (const auto& [path, value] : accepted_patch(journal)) {
    auto now = current.find(path);
    auto before = journal.before.find(path);
    const bool at_after = value ? (now != current.end() && now->second == *value) : now == current.end();
    const bool at_before =
        before != journal.before.end() ? (now != current.end() && now->second == before->second) : now == current.end();
    if (at_before) continue;
    if (!at_after) return fail(std::string(kExternalEdit) + path);
    if (before != journal.before.end())
      restored[path] = before->second;
    else
      restored.erase(path);
  }
  LUMORA_TRY(write_files(project.root, current, restored));
  Proposal proposal = journal.proposal;
  proposal.error = failure;
  LUMORA_TRY(save(backend, proposal));
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, proposal.id));
  return remove_journal(folder);
}

}  // namespace

history::Patch accepted_patch(const Journal& journal) {
  history::Patch patch;
  for (const auto& [path, bytes] : journal.before) {
    auto after = journal.after.find(path);
    if (after == journal.after.end())
      patch.emplace(path, std::nullopt);
    else if (after->second != bytes)
      patch.emplace(path, after->second);
  }
  for (const auto& [path, bytes] : journal.after)
    if (!journal.before.contains(path)) patch.emplace(path, bytes);
  return patch;
}

Journal changed_part(const Journal& journal, const history::Patch& patch) {
  Journal out{journal.proposal, {}, {}, journal.target};
  for (const auto& [path, value] : patch) {
    if (auto before = journal.before.find(path); before != journal.before.end())
      out.before.emplace_hint(out.before.end(), path, before->second);
    if (value) out.after.emplace_hint(out.after.end(), path, *value);
  }
  return out;
}

void emit_history(const Backend& backend, std::string_view project_id, const std::optional<std::string>& warning) {
  backend.events().emit(history::project_history_event(project_id, warning));
}

Result<std::optional<std::string>> record_with(const Backend& backend, const Journal& journal,
                                               const std::optional<std::string>& target) {
  const Proposal& proposal = journal.proposal;
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, proposal.project_id));
  // Only the prompts of the baseline go into the message: its contents
  // are not read again.
  LUMORA_ASSIGN_OR_RETURN(auto baseline_file, snapshot_path(backend, proposal));
  LUMORA_ASSIGN_OR_RETURN(auto prompts, load_prompts(baseline_file));
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, proposal.id));
  const history::Location location = location_of(backend, project);
  history::Patch patch = accepted_patch(journal);

  std::optional<std::string> warning;
  if (target) {
    bool journalled = false;
    // What the application changes is all that recovery needs of the two
    // sides, so the journal on disk holds those paths alone.
    const Journal changed = changed_part(journal, patch);
    history::Application application;
    application.before = journal.before;
    // The document as the merge saw it: the same known paths, so a figure
    // kept beside its new source is not taken for a change.
    application.document = [&] { return projects::isolated_snapshot(project.root, known_paths(journal.before, journal.after)); };
    application.write_journal = [&]() -> Status {
      LUMORA_TRY(atomic_bytes(folder / kJournalFile, journal_text(changed)));
      journalled = true;
      crash_point(kJournalWritten);
      return fault_point(kJournalWritten);
    };
    application.mark_applying = [&]() -> Status {
      Proposal applying = proposal;
      applying.state = std::string(state::applying);
      LUMORA_TRY(save(backend, applying));
      crash_point(kMarkedApplying);
      return fault_point(kMarkedApplying);
    };
    application.write_files = [&]() -> Status {
      return write_files(project.root, changed.before, changed.after, &file_written);
    };
    auto recording = history::accept_transaction(location, *target, proposal.id, patch, prompts,
                                                 proposal.commit_subject, application);
    if (!recording.ok()) {
      if (!journalled) return std::move(recording).take_error();
      // The document may be half-written: finish it from the journal now,
      // or failing that, put it back as it was.
      auto loaded = load(backend, proposal.id);
      if (loaded.ok()) {
        auto replayed = replay(backend, *loaded);
        if (replayed.ok()) return replayed;
      }
      if (auto undone = roll_back(backend, project, journal, recording.error()); !undone.ok()) {
        Proposal stuck = proposal;
        stuck.state = std::string(state::applying);
        stuck.error = recording.error();
        (void)save(backend, stuck);
        history::warn(location, recording.error());
      }
      return std::move(recording).take_error();
    }
    if (!recording->ok()) warning = recording->error();
  } else {
    auto recorded = history::accept_with_subject(location, proposal.id, patch, prompts,
                                                 proposal.commit_subject);
    if (!recorded.ok()) warning = recorded.error();
  }

  if (warning) history::warn(location, *warning);
  emit_history(backend, proposal.project_id, warning);

  Proposal applied = proposal;
  applied.state = std::string(state::applied);
  applied.error.reset();
  LUMORA_TRY(save(backend, applied));
  crash_point(kMarkedApplied);

  if (applied.parent) {
    LUMORA_ASSIGN_OR_RETURN(auto parent, load(backend, *applied.parent));
    // A parent that was settled otherwise meanwhile stays as it is.
    if (!finished(parent.state)) {
      parent.state = std::string(state::superseded);
      LUMORA_TRY(save(backend, parent));
    }
    crash_point(kParentSuperseded);
    cleanup_resolved(backend, parent);
  }
  cleanup_resolved(backend, applied);
  crash_point(kWorkspacesReleased);

  LUMORA_TRY(remove_journal(folder));
  crash_point(kJournalDeleted);
  return warning;
}

Result<std::optional<std::string>> replay(const Backend& backend, const Proposal& proposal) {
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, proposal.id));
  LUMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(folder / kJournalFile));
  LUMORA_ASSIGN_OR_RETURN(auto journal, parse_journal(text));
  // The journal names the proposal it applies; it must be this folder's.
  if (journal.proposal.id != proposal.id) return fail(std::string(kInvalidProposalId));
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, proposal.project_id));
  const history::Location location = location_of(backend, project);

  if (journal.target) {
    LUMORA_ASSIGN_OR_RETURN(auto current, history::target(location));
    if (current != *journal.target) {
      LUMORA_ASSIGN_OR_RETURN(auto done, history::recorded(location, proposal.id));
      if (!done) return fail(std::string(kReturnToBranch));
    }
  }

  const history::Patch patch = accepted_patch(journal);
  sweep_temporary_files(project.root, patch);
  LUMORA_ASSIGN_OR_RETURN(auto current,
                          projects::isolated_snapshot(project.root, known_paths(journal.before, journal.after)));
  auto matches = [&](const std::string& path, const std::string* expected) {
    auto now = current.find(path);
    return expected ? now != current.end() && now->second == *expected : now == current.end();
  };
  // Every changed path must hold either side: not yet written, or written.
  auto check = [&](const std::string& path) -> Status {
    auto before = journal.before.find(path);
    auto after = journal.after.find(path);
    if (matches(path, before != journal.before.end() ? &before->second : nullptr) ||
        matches(path, after != journal.after.end() ? &after->second : nullptr))
      return {};
    return fail(ErrorCode::conflict, std::string(kExternalEdit) + path);
  };
  for (const auto& [path, bytes] : journal.before)
    if (patch.contains(path)) LUMORA_TRY(check(path));
  for (const auto& [path, bytes] : journal.after)
    if (patch.contains(path)) LUMORA_TRY(check(path));

  FileMap next = current;
  for (const auto& [path, value] : patch) {
    if (value)
      next[path] = *value;
    else
      next.erase(path);
  }
  LUMORA_TRY(write_files(project.root, current, next, &file_written));
  return record_with(backend, journal, std::nullopt);
}

namespace {

// A proposal that never got a turn: created by a turn start (or a repair)
// that a crash cut off before the turn began. Nothing of the agent's is in
// it, yet it would lock the project.
bool never_turned(const Backend& backend, const Proposal& proposal) {
  if (proposal.state != state::ready || proposal.generation != 0) return false;
  if (!proposal.parent) return true;
  // A repair proposal waits at generation 0 for its first turn once its
  // parent handed over; before that, the repair itself was cut off.
  auto parent = load(backend, *proposal.parent);
  return !parent.ok() || parent->state != state::original;
}

// What a crash while a proposal was being created leaves: a folder without a
// record (a copy of the project written, the record not yet), or a record
// that never got its turn. Removed at start-up, before anything can use them.
bool remove_if_unborn(const Backend& backend, const fs::path& folder, const std::string& name) {
  struct stat st;
  const bool has_record = ::lstat((folder / name / kStateFile).c_str(), &st) == 0;
  if (has_record) {
    auto proposal = load(backend, name);
    if (!proposal.ok() || !never_turned(backend, *proposal)) return false;
    if (entry_exists(folder / name / kJournalFile)) return false;
  }
  std::error_code ignored;
  fs::remove_all(folder / name, ignored);
  return true;
}

void recover_one(const Backend& backend, const fs::path& folder, const std::string& name, bool startup) {
  auto proposal = load(backend, name);
  if (!proposal.ok()) return;
  if (!entry_exists(folder / name / kJournalFile)) {
    if (startup) (void)finish(backend, name, true);
    if (proposal->state == state::applying && !proposal->error) {
      // Nothing to roll forward: say so, so that it can be discarded.
      proposal->error = std::string(kMissingJournal);
      (void)save(backend, *proposal);
    }
    return;
  }
  auto replayed = catching([&] { return replay(backend, *proposal); });
  if (replayed.ok()) return;
  Proposal failed = *proposal;
  failed.error = replayed.error();
  (void)save(backend, failed);
  if (auto project = projects::get(backend, proposal->project_id); project.ok())
    history::warn(location_of(backend, *project), replayed.error());
}

}  // namespace

void recover_inner(const Backend& backend, bool startup) {
  auto folder = directory(backend);
  if (!folder.ok()) return;
  DIR* listing = ::opendir(folder->c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (canonical_uuid(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);

  for (const std::string& name : names) {
    // One proposal that cannot be settled (whatever it throws) is left as
    // it is, with its error where it has a record; the others are settled
    // and the backend starts.
    Status settled = catching([&]() -> Status {
      if (startup && remove_if_unborn(backend, *folder, name)) return {};
      recover_one(backend, *folder, name, startup);
      return {};
    });
    if (settled.ok()) continue;
    (void)catching([&]() -> Status {
      auto proposal = load(backend, name);
      if (!proposal.ok()) return {};
      if (proposal->state == state::running || proposal->state == state::repairing)
        proposal->state = std::string(state::invalid);
      proposal->error = settled.error();
      return save(backend, *proposal);
    });
  }
}

}  // namespace lumora::proposals
