/*
 * Merges three file maps path by path, starting from main and taking over what the proposal
 * changed. `merge` and `resolve` work on maps alone; `prepare` ties them to the disk. It snapshots
 * the project, merges without a lock, then takes the registry lock and repeats the proposal check
 * and the snapshot, so a result computed from stale input is refused. On success the lock travels
 * to the caller inside `Prepared`.
 */
#include "core/proposals/merge.h"

#include <algorithm>
#include <sys/stat.h>

#include <git2.h>

#include "core/base/json.h"
#include "core/history/git.h"
#include "core/history/repository.h"
#include "core/projects/paths.h"
#include "core/projects/snapshot.h"

namespace lumora::proposals {
namespace {

// Null means the file is absent, which is distinct from an empty file. The pointer aims into the
// map, so it is good only while that entry stays.
const std::string* find(const FileMap& files, std::string_view path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

// Two absent files do not count as the same, so callers must deal with a deletion on their own.
bool same(const std::string* a, const std::string* b) { return a && b && *a == *b; }

bool non_text(const std::string* content) {
  return content && (content->find('\0') != std::string::npos || !is_valid_utf8(*content));
}

// The keys of `files` that lie under "<path>/".
template <class F>
void for_each_under(const FileMap& files, std::string_view path, F&& visit) {
  const std::string low = std::string(path) + "/";
  // With keys in byte order, everything under "a" lies from "a/" up to but not including "a0".
  // "a.txt" sorts before "a/" and "a0" is the bound itself, so neither is visited.
  const std::string high = std::string(path) + "0";  // '0' follows '/'
  for (auto it = files.lower_bound(low); it != files.end() && it->first < high; ++it) visit(it->first);
}

bool has_under(const FileMap& files, std::string_view path) {
  bool any = false;
  for_each_under(files, path, [&](const std::string&) { any = true; });
  return any;
}

// The folders above `path`: "a/b/c" gives "a" and "a/b".
template <class F>
void for_each_folder_above(std::string_view path, F&& visit) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    visit(path.substr(0, slash));
}

// A file on one side where the other has a folder of the same name.
bool folder_clash(const FileMap& main, std::string_view path) {
  // Both directions count: for path "a", main holding "a/b"; for path "a/b", main holding a file
  // "a".
  if (has_under(main, path)) return true;
  bool clash = false;
  for_each_folder_above(path, [&](std::string_view folder) { clash = clash || main.contains(folder); });
  return clash;
}

void revert_to_main(FileMap& merged, const FileMap& main, const std::string& path) {
  if (const std::string* ours = find(main, path))
    merged[path] = *ours;
  else
    merged.erase(path);
}

git_merge_file_input input(const std::string& bytes, const char* path) {
  git_merge_file_input in;
  git_merge_file_input_init(&in, GIT_MERGE_FILE_INPUT_VERSION);
  // Only pointers are stored, so `bytes` and `path` must outlive the merge call.
  in.ptr = bytes.data();
  in.size = bytes.size();
  in.path = path;
  in.mode = 0100644;
  return in;
}

// libgit2's line merge with its defaults: the merged text when it merged
// cleanly, nothing when the sides conflict.
Result<std::optional<std::string>> merge_text(const std::string& path, const std::string& base,
                                              const std::string& ours, const std::string& theirs) {
  history::library();
  const git_merge_file_input ancestor = input(base, path.c_str());
  const git_merge_file_input mine = input(ours, path.c_str());
  const git_merge_file_input other = input(theirs, path.c_str());
  git_merge_file_result result{};
  if (git_merge_file(&result, &ancestor, &mine, &other, nullptr) != 0) return fail(history::git_error_text());
  std::optional<std::string> merged;
  // Copied by length, since the buffer belongs to libgit2 and is released on the next line.
  if (result.automergeable) merged = std::string(result.ptr, result.len);
  git_merge_file_result_free(&result);
  return merged;
}

}  // namespace

Result<MergeResult> merge(const FileMap& base, const FileMap& proposal, const FileMap& main) {
  // Starting from main keeps the files that only main has: their paths are never collected below.
  MergeResult out{main, {}};
  std::vector<std::string> conflicts;

  std::vector<std::string_view> paths;
  for (const auto& [path, bytes] : base) paths.push_back(path);
  for (const auto& [path, bytes] : proposal) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  for (std::string_view view : paths) {
    const std::string path(view);
    const std::string* b = find(base, path);
    const std::string* t = find(proposal, path);
    const std::string* m = find(main, path);
    // The deletion is taken only while main still has the base bytes. If main deleted the file too
    // there is nothing to do; if main edited it, the edit is kept and the path conflicts.
    if (b && !t) {  // the proposal deleted the file
      if (!m) continue;
      if (*m == *b)
        out.merged.erase(path);
      else
        conflicts.push_back(path);
      continue;
    }
    // From here `t` is not null: each path comes from base or the proposal, and the deletion case
    // has left the loop. A file the proposal did not change keeps whatever main did to it, even a
    // deletion, and one that main already holds in the proposed form needs nothing.
    if (same(b, t) || same(m, t)) continue;
    // Tested against main as it was given, not the merged map. If the proposal replaces file "a"
    // by "a/b", then "a/b" conflicts although "a" was just erased, and the last loop puts "a"
    // back.
    if (folder_clash(main, path)) {
      conflicts.push_back(path);
    } else if (!m && !b) {
      out.merged[path] = *t;  // added by the proposal
    } else if (!m || !b) {
      conflicts.push_back(path);  // deleted by main, or added on both sides
    } else if (*m == *b) {
      out.merged[path] = *t;  // changed by the proposal alone
    } else if (non_text(b) || non_text(t) || non_text(m)) {
      conflicts.push_back(path);
    } else {
      LUMORA_ASSIGN_OR_RETURN(auto text, merge_text(path, *b, *m, *t));
      if (text)
        out.merged[path] = std::move(*text);
      else
        conflicts.push_back(path);
    }
  }

  // A file and a folder of the same name in the result.
  std::vector<std::string> keys;
  // The keys are copied because the loop changes the map; they keep its order, which `lower_bound`
  // relies on.
  for (const auto& [path, bytes] : out.merged) keys.push_back(path);
  for (const std::string& folder : keys) {
    const std::string low = folder + "/";
    const std::string high = folder + "0";
    auto first = std::lower_bound(keys.begin(), keys.end(), low);
    // The first key from "a/" on lies under "a" only if it sorts before "a0". With "a" and "a/b"
    // both present, "a" is recorded as the conflict and both go back to main's state.
    if (first == keys.end() || !(*first < high)) continue;
    conflicts.push_back(folder);
    for (const std::string& key : keys)
      if (key == folder || (key >= low && key < high)) revert_to_main(out.merged, main, key);
  }

  std::sort(conflicts.begin(), conflicts.end());
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());

  // A conflicting path takes nothing of the proposal, and neither does any
  // path below or above it.
  for (const std::string& conflict : conflicts) {
    // Keys are collected before any is reverted, as reverting changes the map being walked. Both
    // maps are searched: the merged one shows paths the proposal added, and main shows paths it
    // deleted, which must come back.
    std::vector<std::string> touched{conflict};
    for (const FileMap* side : {static_cast<const FileMap*>(&out.merged), &main}) {
      for_each_under(*side, conflict, [&](const std::string& key) { touched.push_back(key); });
      for_each_folder_above(conflict, [&](std::string_view folder) {
        if (side->contains(folder)) touched.emplace_back(folder);
      });
    }
    for (const std::string& key : touched) revert_to_main(out.merged, main, key);
  }
  out.conflicts = std::move(conflicts);
  return out;
}

MergeResult resolve(MergeResult merged, const FileMap& proposal, const Resolutions& resolutions) {
  std::vector<std::string> left;
  for (const std::string& path : merged.conflicts) {
    auto chosen = resolutions.find(path);
    if (chosen == resolutions.end()) {
      left.push_back(path);
      continue;
    }
    if (chosen->second == Resolution::mine) continue;
    const std::string* theirs = find(proposal, path);
    // Checked against the result so far, with conflicts in sorted order. If "a" and "a/b" both
    // conflict and the agent's side deletes "a", choosing the agent for both erases "a" first,
    // which makes room for "a/b".
    if (theirs && folder_clash(merged.merged, path)) {
      left.push_back(path);
      continue;
    }
    if (theirs)
      merged.merged[path] = *theirs;
    else
      merged.merged.erase(path);
  }
  merged.conflicts = std::move(left);
  return merged;
}

Result<Proposal> checked(const Backend& backend, std::string_view project_id, std::string_view proposal_id,
                         std::uint64_t generation) {
  auto proposal = load(backend, proposal_id);
  if (!proposal.ok()) return proposal;
  if (proposal->project_id != project_id || proposal->generation != generation)
    return fail(ErrorCode::conflict, std::string(kProposalChanged));
  if (!reviewable(proposal->state)) return fail(ErrorCode::conflict, std::string(kNotReady));
  return proposal;
}

Result<Prepared> prepare(const Backend& backend, const projects::Project& project, const Proposal& requested,
                         const Review& baseline) {
  const history::Location location{project.root, backend.config().home_dir};
  LUMORA_ASSIGN_OR_RETURN(auto target, history::target(location));
  const projects::KnownPaths known = known_paths(baseline.before, baseline.after);
  LUMORA_ASSIGN_OR_RETURN(auto main, projects::isolated_snapshot(project.root, known));
  LUMORA_ASSIGN_OR_RETURN(auto merged, merge(baseline.before, baseline.after, main));

  // A file the proposal writes where the project has a folder (an empty one
  // is not in the snapshot) cannot be applied.
  for (const auto& [path, bytes] : baseline.after) {
    // Only files the proposal added or changed matter here, as unchanged ones write nothing.
    if (same(find(baseline.before, path), &bytes)) continue;
    LUMORA_ASSIGN_OR_RETURN(auto resolved, projects::resolve(project.root, path));
    struct stat st;
    // `lstat` does not follow links, so a symbolic link to a folder is not taken for a folder.
    if (::lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      merged.conflicts.push_back(path);
      merged.merged.erase(path);
    }
  }
  // A path found on disk may already be a conflict from the merge, so the list is sorted and made
  // unique again.
  std::sort(merged.conflicts.begin(), merged.conflicts.end());
  merged.conflicts.erase(std::unique(merged.conflicts.begin(), merged.conflicts.end()), merged.conflicts.end());

  LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
  // Caught before the lock is let go (see `catching`).
  auto proposal = catching([&]() -> Result<Proposal> {
    auto reread = checked(backend, project.id, requested.id, requested.generation);
    if (!reread.ok()) return reread;
    LUMORA_ASSIGN_OR_RETURN(auto again, projects::isolated_snapshot(project.root, known));
    // Both snapshots use the same known paths, so a difference means that the project's files
    // changed during the merge.
    if (again != main) return fail(ErrorCode::conflict, std::string(kMainChangedDuringMerge));
    return reread;
  });
  if (!proposal.ok()) return std::move(proposal).take_error();
  // Moving the guard into the result keeps the lock held for as long as the caller keeps
  // `Prepared`; on the error returns above it is released.
  return Prepared{std::move(target), std::move(main), std::move(merged.merged), std::move(merged.conflicts),
                  std::move(*proposal), std::move(registry)};
}

}  // namespace lumora::proposals
