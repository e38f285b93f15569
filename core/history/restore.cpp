#include "core/history/restore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/json.h"
#include "core/base/uuid.h"
#include "core/history/acceptance.h"
#include "core/history/capture.h"
#include "core/history/crash.h"
#include "core/history/project_files.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

Result<Commit> lookup_commit(git_repository* repo, std::string_view id) {
  git_oid oid;
  if (git_oid_fromstrn(&oid, id.data(), id.size()) != 0) return fail(git_error_text());
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &oid) != 0) return fail(git_error_text());
  return Commit(raw);
}

// A version's files with the executable bit each has in it.
struct Version {
  FileMap files;
  std::map<std::string, bool, std::less<>> executable;
};

Result<Version> version_files(git_repository* repo, const fs::path& root, const git_commit* commit) {
  Version out;
  if (!commit) return out;
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit) != 0) return fail(git_error_text());
  Tree tree(raw);
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(repo, root));
  LUMORA_ASSIGN_OR_RETURN(auto entries, tracked_entries(repo, document, tree.get()));
  for (const auto& [path, entry] : entries)
    out.executable.emplace(path, executable_or_not(entry.mode) == GIT_FILEMODE_BLOB_EXECUTABLE);
  LUMORA_ASSIGN_OR_RETURN(auto files, tree_files(repo, root, tree.get()));
  out.files = std::move(files);
  return out;
}

Result<FileMap> commit_files(git_repository* repo, const fs::path& root, const git_commit* commit) {
  LUMORA_ASSIGN_OR_RETURN(auto version, version_files(repo, root, commit));
  return std::move(version.files);
}

bool exists_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Refuses a version file that would land on something the history does not
// know (HEAD does not track it, yet something is there).
Status check_untracked(const fs::path& root, const FileMap& version, const FileMap& tracked) {
  for (const auto& [path, unused] : version) {
    LUMORA_ASSIGN_OR_RETURN(auto resolved, projects::resolve(root, path));
    if (!tracked.contains(path) && exists_at(resolved)) return fail(std::string(kUntrackedWouldBeOverwritten) + path);
  }
  return {};
}

// Writes files into the project without following links, each replaced
// whole through a temporary file, keeping an existing file's mode.
struct ProjectWriter {
  projects::Fd root_fd;

  static Result<ProjectWriter> open(const fs::path& root) {
    auto opened = projects::open_root(root);
    if (!opened.ok()) return fail(projects::os_error(opened.error));
    return ProjectWriter{std::move(opened.fd)};
  }

  // With `executable`, the file gets or loses the bit as a checkout by git
  // would give it: run by whoever may read it, or by nobody.
  Status write(const fs::path& root, std::string_view path, std::string_view bytes,
               std::optional<bool> executable = std::nullopt) const {
    if (auto resolved = projects::resolve(root, path); !resolved.ok()) return std::move(resolved).take_error();
    const auto [folder, name] = projects::split_parent(path);
    auto dir = projects::open_folder_beneath(root_fd.get(), folder, true);
    if (!dir.ok()) return fail(projects::os_error(dir.error));
    struct stat old;
    const bool existed = projects::lstat_at(dir.fd.get(), std::string(name), old) == 0 && S_ISREG(old.st_mode);
    if (const int code = projects::replace_file_at(dir.fd.get(), std::string(name), bytes, existed ? &old : nullptr))
      return fail(projects::os_error(code));
    if (executable) return set_executable(dir.fd.get(), std::string(name), *executable);
    return {};
  }

  Status set_executable(std::string_view path, bool executable) const {
    const auto [folder, name] = projects::split_parent(path);
    auto dir = projects::open_folder_beneath(root_fd.get(), folder, false);
    if (!dir.ok()) return fail(projects::os_error(dir.error));
    return set_executable(dir.fd.get(), std::string(name), executable);
  }

  static Status set_executable(int dir_fd, const std::string& name, bool executable) {
    // Held without following a link and changed through the descriptor's
    // own name, so a link swapped in is never what changes.
    Fd file(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fail(projects::os_error(errno));
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return fail(projects::os_error(errno));
    if (!S_ISREG(st.st_mode)) return {};
    const mode_t bits = st.st_mode & 07777;
    const mode_t wanted = executable ? bits | ((bits & 0444) >> 2) : bits & ~mode_t(0111);
    const std::string held = "/proc/self/fd/" + std::to_string(file.get());
    if (wanted != bits && ::chmod(held.c_str(), wanted) != 0) return fail(projects::os_error(errno));
    return {};
  }

  Status remove(const fs::path& root, std::string_view path) const {
    if (auto resolved = projects::resolve(root, path); !resolved.ok()) return std::move(resolved).take_error();
    const auto [folder, name] = projects::split_parent(path);
    auto dir = projects::open_folder_beneath(root_fd.get(), folder, false);
    if (!dir.ok()) return dir.error == ENOENT ? Status() : fail(projects::os_error(dir.error));
    if (::unlinkat(dir.fd.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT)
      return fail(projects::os_error(errno));
    return {};
  }
};

std::optional<std::string> head_hex(git_repository* repo) {
  Commit commit = head(repo);
  if (!commit) return std::nullopt;
  return oid_hex(*git_commit_id(commit.get()));
}

std::optional<std::string> current_head_hex(const Location& location) {
  auto repo = open_repo(location);
  if (!repo.ok()) return std::nullopt;
  return head_hex(repo->get());
}

// What a restore that is writing the project keeps beside the history
// state, so that the next start can finish it: the operation, the version,
// and the commit the document was at before (its files are HEAD's then).
struct Journal {
  std::string id;
  std::string version;
  std::optional<std::string> head;
  std::string message;
};

std::string journal_text(const Journal& journal) {
  Json out = Json::object();
  out["id"] = journal.id;
  out["version"] = journal.version;
  out["head"] = journal.head ? Json(*journal.head) : Json(nullptr);
  out["message"] = journal.message;
  return out.dump(2);
}

Result<Journal> parse_journal(std::string_view text) {
  LUMORA_ASSIGN_OR_RETURN(auto parsed, parse_json(text));
  const Json& value = parsed;
  auto text_of = [&](const char* key) -> const Json* {
    auto it = value.is_object() ? value.find(key) : value.end();
    return it != value.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* id = text_of("id");
  const Json* version = text_of("version");
  const Json* message = text_of("message");
  if (!id || !version || !message) return fail(std::string(kRestoreJournalUnreadable));
  Journal out{id->get<std::string>(), version->get<std::string>(), std::nullopt, message->get<std::string>()};
  if (const Json* head = text_of("head")) out.head = head->get<std::string>();
  return out;
}

const std::string kJournalPath = std::string(kStateFolder) + "/" + std::string(kRestoreJournalFile);

Status remove_journal(const fs::path& root) { return remove_project_file(root, kStateFolder, kRestoreJournalFile); }

// Writes the version over the document the restore started from: files the
// version lacks go, the version's files are written with their executable
// bit. With `current`, only paths whose content differs from it are written
// (a restore finished after a crash).
Status write_version(const ProjectWriter& writer, const fs::path& root, const FileMap& tracked,
                     const Version& version, const FileMap* current) {
  for (const auto& [path, unused] : tracked) {
    if (version.files.contains(path)) continue;
    if (auto removed = writer.remove(root, path); !removed.ok()) return removed;
  }
  bool first = true;
  for (const auto& [path, bytes] : version.files) {
    const bool executable = version.executable.at(path);
    auto now = current ? current->find(path) : FileMap::const_iterator();
    if (current && now != current->end() && now->second == bytes) {
      LUMORA_TRY(writer.set_executable(path, executable));
      continue;
    }
    LUMORA_TRY(writer.write(root, path, bytes, executable));
    if (first) crash_point(kRestoreWritingPoint);
    first = false;
  }
  crash_point(kRestoreWrittenPoint);
  return {};
}

Recording record_restore(const Location& location, const Journal& journal, const FileMap& files) {
  LUMORA_ASSIGN_OR_RETURN(auto patch, snapshot_patch(location, files));
  // The recording's own crash points, told apart from those of the safety
  // version recorded before.
  CrashScope scope(kRestoreScope);
  return record_locked(location, journal.id, journal.message, std::move(patch));
}

// The writing pass, under both locks.
Result<SnapshotInfo> restore_locked(const Location& location, std::string_view version) {
  const fs::path& root = location.root;
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  if (auto checked = safe(repo.get()); !checked.ok()) return std::move(checked).take_error();
  LUMORA_ASSIGN_OR_RETURN(auto commit, lookup_commit(repo.get(), version));
  LUMORA_ASSIGN_OR_RETURN(auto wanted, version_files(repo.get(), root, commit.get()));
  Commit head_commit = head(repo.get());
  LUMORA_ASSIGN_OR_RETURN(auto now, version_files(repo.get(), root, head_commit.get()));
  const FileMap& tracked = now.files;
  if (auto checked = check_untracked(root, wanted.files, tracked); !checked.ok())
    return std::move(checked).take_error();

  LUMORA_ASSIGN_OR_RETURN(auto captured, capture(location));
  if (captured != tracked) return fail(std::string(kChangedSinceCheckpoint));

  const std::string hex = oid_hex(*git_commit_id(commit.get()));
  const Journal journal{new_uuid(), hex, head_hex(repo.get()), std::string(kRestoreMessagePrefix) + hex.substr(0, 8)};
  LUMORA_ASSIGN_OR_RETURN(auto writer, ProjectWriter::open(root));
  // Written before the first file of the project: from here on a crash is
  // finished by the next start.
  LUMORA_TRY(write_project_file(root, kStateFolder, kRestoreJournalFile, journal_text(journal)));
  crash_point(kRestoreJournalledPoint);

  Recording recorded = [&]() -> Recording {
    LUMORA_TRY(write_version(writer, root, tracked, wanted, nullptr));
    return record_restore(location, journal, wanted.files);
  }();
  if (recorded.ok()) {
    crash_point(kRestoreRecordedPoint);
    (void)remove_journal(root);
    if (*recorded) return std::move(**recorded);
    if (!journal.head) return fail(std::string(kMissingHead));
    SnapshotInfo same;
    same.id = *journal.head;
    same.message = journal.message;
    same.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return same;
  }

  // Nothing was committed: put the captured document back and forget the
  // queued operation. Once the commit exists the new version stays. An undo
  // that fails keeps the journal, and the next start finishes the restore.
  bool undone = true;
  if (current_head_hex(location) == journal.head) {
    if (auto current = state(root); current.ok()) {
      std::erase_if(current->pending, [&](const Operation& op) { return op.id == journal.id; });
      undone = save(root, *current).ok();
    }
    for (const auto& [path, unused] : wanted.files)
      if (!captured.contains(path)) undone = writer.remove(root, path).ok() && undone;
    for (const auto& [path, bytes] : captured)
      undone = writer.write(root, path, bytes, now.executable.at(path)).ok() && undone;
  }
  if (undone) (void)remove_journal(root);
  return std::move(recorded).take_error();
}

}  // namespace

Result<SnapshotInfo> restore(const Location& location, std::string_view version, runtime::PoisonMutex<>& registry) {
  {
    LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
    if (auto checked = safe(repo.get()); !checked.ok()) return std::move(checked).take_error();
    LUMORA_ASSIGN_OR_RETURN(auto commit, lookup_commit(repo.get(), version));
    Tree tree = head_tree(repo.get());
    LUMORA_ASSIGN_OR_RETURN(auto tracked, tree_files(repo.get(), location.root, tree.get()));
    LUMORA_ASSIGN_OR_RETURN(auto wanted, commit_files(repo.get(), location.root, commit.get()));
    if (auto checked = check_untracked(location.root, wanted, tracked); !checked.ok())
      return std::move(checked).take_error();
  }
  LUMORA_TRY(checkpoint(location, std::string(kRestoreCheckpointMessage)));

  LUMORA_ASSIGN_OR_RETURN(auto registry_guard, registry.lock());
  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  return restore_locked(location, version);
}

Status retry(const Location& location) {
  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  LUMORA_ASSIGN_OR_RETURN(auto current, state(location.root));

  if (!current.pending.empty()) {
    Operation& op = current.pending.front();
    LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
    if (auto recovered = recover_index(repo.get(), op); !recovered.ok()) return recovered;
    if (auto checked = safe(repo.get()); !checked.ok()) return checked;
    LUMORA_ASSIGN_OR_RETURN(auto name, branch(repo.get()));
    // An operation queued while HEAD was detached names no branch ("HEAD");
    // it goes onto the branch the user returned to, under the same check of
    // its paths as any moved HEAD, instead of blocking the queue for ever.
    if (op.branch == "HEAD") {
      op.branch = name;
    } else if (name != op.branch) {
      return fail(std::string(kReturnToBranch));
    }

    const std::optional<std::string> now = head_hex(repo.get());
    if (now != op.head) {
      Tree old_tree;
      if (op.head) {
        LUMORA_ASSIGN_OR_RETURN(auto old_commit, lookup_commit(repo.get(), *op.head));
        git_tree* raw = nullptr;
        if (git_commit_tree(&raw, old_commit.get()) != 0) return fail(git_error_text());
        old_tree.reset(raw);
      }
      LUMORA_ASSIGN_OR_RETURN(auto before, tree_files(repo.get(), location.root, old_tree.get()));
      Tree new_tree = head_tree(repo.get());
      LUMORA_ASSIGN_OR_RETURN(auto after, tree_files(repo.get(), location.root, new_tree.get()));
      for (const auto& [path, value] : op.patch) {
        const auto was = before.find(path);
        const auto is = after.find(path);
        const bool was_there = was != before.end();
        const bool is_there = is != after.end();
        if (was_there == is_there && (!was_there || was->second == is->second)) continue;
        const bool already = value ? is_there && is->second == *value : !is_there;
        if (!already) return fail(std::string(kHeadChangedCapturedFile));
      }
      op.head = now;
      if (auto saved = save(location.root, current); !saved.ok()) return saved;
    }
  }
  LUMORA_TRY(drain(location, current));
  return {};
}

Status resume_restore(const Location& location) {
  const fs::path& root = location.root;
  auto text = read_project_file(root, kJournalPath);
  if (text.ok() && !*text) return {};
  // A journal that cannot be followed is dropped once, with its reason as
  // the warning; so is one whose files were edited since. Once the files are
  // being written, a failure keeps it for the next start.
  auto drop = [&](Error error) -> Status {
    (void)remove_journal(root);
    return error;
  };
  if (!text.ok()) return drop(std::move(text).take_error());
  auto journal = parse_journal(**text);
  if (!journal.ok()) return drop(std::move(journal).take_error());

  auto lock = mutex(location);
  LUMORA_ASSIGN_OR_RETURN(auto guard, lock->lock());
  LUMORA_ASSIGN_OR_RETURN(auto current, state(root));
  const bool completed = std::find(current.completed.begin(), current.completed.end(), journal->id) !=
                         current.completed.end();
  const bool queued = std::any_of(current.pending.begin(), current.pending.end(),
                                  [&](const Operation& op) { return op.id == journal->id; });
  if (completed || queued) {
    // Every file was written before the operation was queued: what is left
    // is the recording, which the queue finishes (or keeps, with a warning).
    Recording drained = queued ? drain(location, current) : Recording(std::optional<SnapshotInfo>());
    LUMORA_TRY(remove_journal(root));
    if (!drained.ok()) return std::move(drained).take_error();
    return {};
  }

  auto repo = open_repo(location);
  if (!repo.ok()) return drop(std::move(repo).take_error());
  auto commit = lookup_commit(repo->get(), journal->version);
  if (!commit.ok()) return drop(std::move(commit).take_error());
  auto wanted = version_files(repo->get(), root, commit->get());
  if (!wanted.ok()) return drop(std::move(wanted).take_error());
  Commit before_commit;
  if (journal->head) {
    auto found = lookup_commit(repo->get(), *journal->head);
    if (!found.ok()) return drop(std::move(found).take_error());
    before_commit = std::move(*found);
  }
  auto before = version_files(repo->get(), root, before_commit.get());
  if (!before.ok()) return drop(std::move(before).take_error());
  auto project = open_project(root);
  if (!project.ok()) return drop(std::move(project).take_error());

  // Every path the restore changes holds its content from before or from
  // the version (a file written whole, or not yet): anything else is an
  // edit made since, which is never overwritten.
  FileMap current_files;
  for (const FileMap* side : {&before->files, &wanted->files}) {
    for (const auto& [path, unused] : *side) {
      const auto [folder, name] = projects::split_parent(path);
      projects::Opened dir = projects::open_folder_beneath(project->get(), folder, false);
      std::string bytes;
      const int code = dir.ok() ? projects::read_file_at(dir.fd.get(), std::string(name), bytes) : dir.error;
      if (code != 0 && code != ENOENT) return drop(fail(std::string(kInterruptedRestoreEdited) + path));
      const bool there = code == 0;
      auto matches = [&](const FileMap& side_files) {
        auto it = side_files.find(path);
        return it == side_files.end() ? !there : there && bytes == it->second;
      };
      if (!matches(before->files) && !matches(wanted->files))
        return drop(fail(std::string(kInterruptedRestoreEdited) + path));
      if (there) current_files.insert_or_assign(path, std::move(bytes));
    }
  }
  LUMORA_ASSIGN_OR_RETURN(auto writer, ProjectWriter::open(root));
  LUMORA_TRY(write_version(writer, root, current_files, *wanted, &current_files));
  LUMORA_TRY(record_restore(location, *journal, wanted->files));
  return remove_journal(root);
}

Result<Json> status(const Location& location) {
  LUMORA_ASSIGN_OR_RETURN(auto current, state(location.root));
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));

  Json archive = nullptr;
  for (const fs::path& folder : {location.root / ".dazazuridur" / "history", location.root / ".radeverovuru" / "history.git"}) {
    if (exists_at(folder / ".git")) {
      archive = path_text_lossy(folder);
      break;
    }
  }
  Json out = Json::object();
  out["archivePath"] = archive;
  auto checked = safe(repo.get());
  out["blockedReason"] = checked.ok() ? Json(nullptr) : Json(checked.error());
  out["includePrompt"] = current.include_prompt;
  out["pending"] = current.pending.size();
  out["repositoryPath"] = path_text_lossy(git_folder(repo.get()));
  if (current.warning)
    out["warning"] = *current.warning;
  else if (!current.pending.empty())
    out["warning"] = std::string(kInterrupted);
  else
    out["warning"] = nullptr;
  return out;
}

}  // namespace lumora::history
