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

Result<FileMap> commit_files(git_repository* repo, const fs::path& root, const git_commit* commit) {
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit) != 0) return fail(git_error_text());
  Tree tree(raw);
  return tree_files(repo, root, tree.get());
}

bool exists_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Refuses a version file that would land on something the history does not
// know (HEAD does not track it, yet something is there).
Status check_untracked(const fs::path& root, const FileMap& version, const FileMap& tracked) {
  for (const auto& [path, unused] : version) {
    auto resolved = projects::resolve(root, path);
    if (!resolved.ok()) return std::move(resolved).take_error();
    if (!tracked.contains(path) && exists_at(*resolved)) return fail(std::string(kUntrackedWouldBeOverwritten) + path);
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

  Status write(const fs::path& root, std::string_view path, std::string_view bytes) const {
    if (auto resolved = projects::resolve(root, path); !resolved.ok()) return std::move(resolved).take_error();
    const auto [folder, name] = projects::split_parent(path);
    auto dir = projects::open_folder_beneath(root_fd.get(), folder, true);
    if (!dir.ok()) return fail(projects::os_error(dir.error));
    struct stat old;
    const bool existed = projects::lstat_at(dir.fd.get(), std::string(name), old) == 0 && S_ISREG(old.st_mode);
    if (const int code = projects::replace_file_at(dir.fd.get(), std::string(name), bytes, existed ? &old : nullptr))
      return fail(projects::os_error(code));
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

// The writing pass, under both locks.
Result<SnapshotInfo> restore_locked(const Location& location, std::string_view version) {
  const fs::path& root = location.root;
  auto repo = open_repo(location);
  if (!repo.ok()) return std::move(repo).take_error();
  if (auto checked = safe(repo->get()); !checked.ok()) return std::move(checked).take_error();
  auto commit = lookup_commit(repo->get(), version);
  if (!commit.ok()) return std::move(commit).take_error();
  auto wanted = commit_files(repo->get(), root, commit->get());
  if (!wanted.ok()) return std::move(wanted).take_error();
  Tree tree = head_tree(repo->get());
  auto tracked = tree_files(repo->get(), root, tree.get());
  if (!tracked.ok()) return std::move(tracked).take_error();
  if (auto checked = check_untracked(root, *wanted, *tracked); !checked.ok()) return std::move(checked).take_error();

  auto captured = capture(location);
  if (!captured.ok()) return std::move(captured).take_error();
  if (*captured != *tracked) return fail(std::string(kChangedSinceCheckpoint));

  const std::optional<std::string> head_before = head_hex(repo->get());
  const std::string id = new_uuid();
  auto writer = ProjectWriter::open(root);
  if (!writer.ok()) return std::move(writer).take_error();

  auto write_version = [&]() -> Recording {
    for (const auto& [path, unused] : *tracked) {
      if (wanted->contains(path)) continue;
      if (auto removed = writer->remove(root, path); !removed.ok()) return std::move(removed).take_error();
    }
    bool first = true;
    for (const auto& [path, bytes] : *wanted) {
      if (auto written = writer->write(root, path, bytes); !written.ok()) return std::move(written).take_error();
      if (first) crash_point(kRestoreWritingPoint);
      first = false;
    }
    const std::string hex = oid_hex(*git_commit_id(commit->get()));
    std::string message = std::string(kRestoreMessagePrefix) + hex.substr(0, 8);
    auto patch = snapshot_patch(location, *wanted);
    if (!patch.ok()) return std::move(patch).take_error();
    return record_locked(location, id, std::move(message), std::move(*patch));
  };

  Recording recorded = write_version();
  if (recorded.ok()) {
    if (*recorded) return std::move(**recorded);
    if (!head_before) return fail(std::string(kMissingHead));
    SnapshotInfo same;
    same.id = *head_before;
    same.message = std::string(kRestoreMessagePrefix) + oid_hex(*git_commit_id(commit->get())).substr(0, 8);
    same.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return same;
  }

  // Nothing was committed: put the captured document back and forget the
  // queued operation. Once the commit exists the new version stays.
  if (current_head_hex(location) == head_before) {
    if (auto current = state(root); current.ok()) {
      std::erase_if(current->pending, [&](const Operation& op) { return op.id == id; });
      (void)save(root, *current);
    }
    for (const auto& [path, unused] : *wanted)
      if (!captured->contains(path)) (void)writer->remove(root, path);
    for (const auto& [path, bytes] : *captured) (void)writer->write(root, path, bytes);
  }
  return std::move(recorded).take_error();
}

}  // namespace

Result<SnapshotInfo> restore(const Location& location, std::string_view version, runtime::PoisonMutex<>& registry) {
  {
    auto repo = open_repo(location);
    if (!repo.ok()) return std::move(repo).take_error();
    if (auto checked = safe(repo->get()); !checked.ok()) return std::move(checked).take_error();
    auto commit = lookup_commit(repo->get(), version);
    if (!commit.ok()) return std::move(commit).take_error();
    Tree tree = head_tree(repo->get());
    auto tracked = tree_files(repo->get(), location.root, tree.get());
    if (!tracked.ok()) return std::move(tracked).take_error();
    auto wanted = commit_files(repo->get(), location.root, commit->get());
    if (!wanted.ok()) return std::move(wanted).take_error();
    if (auto checked = check_untracked(location.root, *wanted, *tracked); !checked.ok())
      return std::move(checked).take_error();
  }
  auto safety = checkpoint(location, std::string(kRestoreCheckpointMessage));
  if (!safety.ok()) return std::move(safety).take_error();

  auto registry_guard = registry.lock();
  if (!registry_guard.ok()) return std::move(registry_guard).take_error();
  auto lock = mutex(location);
  auto guard = lock->lock();
  if (!guard.ok()) return std::move(guard).take_error();
  return restore_locked(location, version);
}

Status retry(const Location& location) {
  auto lock = mutex(location);
  auto guard = lock->lock();
  if (!guard.ok()) return std::move(guard).take_error();
  auto current = state(location.root);
  if (!current.ok()) return std::move(current).take_error();

  if (!current->pending.empty()) {
    Operation& op = current->pending.front();
    auto repo = open_repo(location);
    if (!repo.ok()) return std::move(repo).take_error();
    if (auto recovered = recover_index(repo->get(), op); !recovered.ok()) return recovered;
    if (auto checked = safe(repo->get()); !checked.ok()) return checked;
    auto name = branch(repo->get());
    if (!name.ok()) return std::move(name).take_error();
    // An operation queued while HEAD was detached names no branch ("HEAD");
    // it goes onto the branch the user returned to, under the same check of
    // its paths as any moved HEAD, instead of blocking the queue for ever.
    if (op.branch == "HEAD") {
      op.branch = *name;
    } else if (*name != op.branch) {
      return fail(std::string(kReturnToBranch));
    }

    const std::optional<std::string> now = head_hex(repo->get());
    if (now != op.head) {
      Tree old_tree;
      if (op.head) {
        auto old_commit = lookup_commit(repo->get(), *op.head);
        if (!old_commit.ok()) return std::move(old_commit).take_error();
        git_tree* raw = nullptr;
        if (git_commit_tree(&raw, old_commit->get()) != 0) return fail(git_error_text());
        old_tree.reset(raw);
      }
      auto before = tree_files(repo->get(), location.root, old_tree.get());
      if (!before.ok()) return std::move(before).take_error();
      Tree new_tree = head_tree(repo->get());
      auto after = tree_files(repo->get(), location.root, new_tree.get());
      if (!after.ok()) return std::move(after).take_error();
      for (const auto& [path, value] : op.patch) {
        const auto was = before->find(path);
        const auto is = after->find(path);
        const bool was_there = was != before->end();
        const bool is_there = is != after->end();
        if (was_there == is_there && (!was_there || was->second == is->second)) continue;
        const bool already = value ? is_there && is->second == *value : !is_there;
        if (!already) return fail(std::string(kHeadChangedCapturedFile));
      }
      op.head = now;
      if (auto saved = save(location.root, *current); !saved.ok()) return saved;
    }
  }
  auto drained = drain(location, *current);
  if (!drained.ok()) return std::move(drained).take_error();
  return {};
}

Result<Json> status(const Location& location) {
  auto current = state(location.root);
  if (!current.ok()) return std::move(current).take_error();
  auto repo = open_repo(location);
  if (!repo.ok()) return std::move(repo).take_error();

  Json archive = nullptr;
  for (const fs::path& folder : {location.root / ".dazazuridur" / "history", location.root / ".radeverovuru" / "history.git"}) {
    if (exists_at(folder / ".git")) {
      archive = path_text_lossy(folder);
      break;
    }
  }
  Json out = Json::object();
  out["archivePath"] = archive;
  auto checked = safe(repo->get());
  out["blockedReason"] = checked.ok() ? Json(nullptr) : Json(checked.error());
  out["includePrompt"] = current->include_prompt;
  out["pending"] = current->pending.size();
  out["repositoryPath"] = path_text_lossy(git_folder(repo->get()));
  if (current->warning)
    out["warning"] = *current->warning;
  else if (!current->pending.empty())
    out["warning"] = std::string(kInterrupted);
  else
    out["warning"] = nullptr;
  return out;
}

}  // namespace lumora::history
