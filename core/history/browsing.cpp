/*
 * Answers history requests from the Git repository through libgit2, opening it anew for each read
 * or label change. Version ids are parsed and looked up as commits, trees are compared, and the
 * repository's paths are narrowed to the document's folder before they are returned. Raw libgit2
 * handles go into owning wrappers soon after a successful call, so early returns release them.
 * Labels are read from the tags when listing, and written or deleted as references under
 * refs/tags/. Snapshots and restores are handed on to checkpoint and restore.
 */
#include "core/history/browsing.h"

#include <map>

#include "core/history/acceptance.h"
#include "core/history/restore.h"

namespace lumora::history {
namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

// The commit id (or the object's own id) each tag names -> its names.
std::map<std::string, std::vector<std::string>> labels_by_commit(git_repository* repo) {
  std::map<std::string, std::vector<std::string>> out;
  git_strarray names{};
  // When the tags cannot be listed the map is empty, so history_list still shows its versions,
  // without labels.
  if (git_tag_list(&names, repo) != 0) {
    git_error_clear();
    return out;
  }
  for (std::size_t i = 0; i < names.count; ++i) {
    git_object* raw = nullptr;
    // A tag that does not resolve is passed over, and the others are still listed.
    if (git_revparse_single(&raw, repo, names.strings[i]) != 0) continue;
    Object object(raw);
    git_object* peeled = nullptr;
    std::string key;
    // An annotated tag is an object of its own, so it is peeled to the commit it names; otherwise
    // the lookup by commit id in history_list would miss it. A tag on a file or tree cannot be
    // peeled to a commit and keeps its own id.
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) == 0) {
      key = oid_hex(*git_object_id(peeled));
      git_object_free(peeled);
    } else {
      key = oid_hex(*git_object_id(object.get()));
    }
    out[key].push_back(names.strings[i]);
  }
  // The names were copied into strings above, so the array can be released here.
  git_strarray_dispose(&names);
  git_error_clear();
  return out;
}

// Each delta's new path, or its old one when it has none.
std::vector<std::string> delta_paths(git_diff* diff) {
  std::vector<std::string> paths;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    // The path belongs to the diff, so it is copied into the result before the caller frees the
    // diff.
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    paths.emplace_back(path ? path : "");
  }
  return paths;
}

// `invalid` starts the message for text that is not an id, so callers can word that case. A
// readable id without a commit gets kCommitNotFound.
Result<Commit> parse_and_find(git_repository* repo, std::string_view id, std::string_view invalid) {
  git_oid oid;
  if (git_oid_fromstrn(&oid, id.data(), id.size()) != 0) return fail(std::string(invalid) + git_error_text());
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &oid) != 0) return fail(std::string(kCommitNotFound) + git_error_text());
  return Commit(raw);
}

Result<Tree> tree_of(const git_commit* commit) {
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit) != 0) return fail(std::string(kTreeError) + git_error_text());
  return Tree(raw);
}

// Nothing stands for both a blob that cannot be found and a binary one. The error is cleared so
// that a later message does not repeat it.
std::optional<std::string> blob_text(git_repository* repo, const git_oid& id) {
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  Blob blob(raw);
  if (git_blob_is_binary(blob.get())) return std::nullopt;
  return utf8_lossy(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                     static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
}

bool valid_label(std::string_view label) {
  // The dash has to be tested on the bare label, because once the prefix is added it is no longer
  // the first character.
  if (label.empty() || label.front() == '-') return false;
  int valid = 0;
  const std::string name = std::string(kTagsPrefix) + std::string(label);
  // The call must succeed and also set the flag. "../heads/main" fails here, since a reference
  // name cannot contain "..".
  return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid;
}

std::string invalid_label(std::string_view label) {
  return "'" + std::string(label) + "' is not a valid label name";
}

}  // namespace

Json file_diff_json(const FileDiff& diff) {
  Json out = Json::object();
  out["file_path"] = diff.file_path;
  out["status"] = diff.status;
  // Absent content becomes null, which the page can tell from an empty file's "".
  out["old_content"] = diff.old_content ? Json(*diff.old_content) : Json(nullptr);
  out["new_content"] = diff.new_content ? Json(*diff.new_content) : Json(nullptr);
  return out;
}

Recording history_snapshot(const Location& location, std::string message) {
  // Passes no files, so checkpoint captures the project from disk, under the history lock.
  return checkpoint(location, std::move(message));
}

Result<std::vector<SnapshotInfo>> history_list(const Location& location, std::uint32_t limit, std::uint32_t offset) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  git_repository* r = repo.get();
  auto labels = labels_by_commit(r);

  git_revwalk* raw_walk = nullptr;
  if (git_revwalk_new(&raw_walk, r) != 0) return fail(std::string(kRevwalkCreateFailed) + git_error_text());
  Revwalk walk(raw_walk);
  std::vector<SnapshotInfo> out;
  git_reference* raw_head = nullptr;
  // In a repository without commits HEAD names no commit yet, and the list is empty instead of an
  // error.
  if (git_repository_head(&raw_head, r) != 0) {
    git_error_clear();
    return out;
  }
  git_reference_free(raw_head);
  if (git_revwalk_push_head(walk.get()) != 0) return fail(std::string(kPushHeadFailed) + git_error_text());
  // Topological order keeps a child ahead of its parents even when commit times disagree.
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);

  std::optional<std::string> document;
  std::uint64_t seen = 0;
  std::uint64_t taken = 0;
  for (;;) {
    git_oid id;
    const int next = git_revwalk_next(&id, walk.get());
    if (next == GIT_ITEROVER) break;
    if (next != 0) return fail(std::string(kRevwalkError) + git_error_text());
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, r, &id) != 0) return fail(std::string(kFindCommitFailed) + git_error_text());
    Commit commit(raw_commit);

    std::vector<std::string> paths;
    Tree tree;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) == 0) tree.reset(raw_tree);
    if (git_commit_parentcount(commit.get()) > 0) {
      Tree parent_tree;
      git_commit* raw_parent = nullptr;
      // Compares with the first parent only, so a merge shows what it brought into the branch it
      // was made on.
      if (git_commit_parent(&raw_parent, commit.get(), 0) == 0) {
        Commit parent(raw_parent);
        git_tree* raw_parent_tree = nullptr;
        if (git_commit_tree(&raw_parent_tree, parent.get()) == 0) parent_tree.reset(raw_parent_tree);
      }
      git_diff* raw_diff = nullptr;
      // libgit2 reads a null tree as an empty one. A failed comparison is not returned: it leaves
      // `paths` empty and the commit is passed over below.
      if (git_diff_tree_to_tree(&raw_diff, r, parent_tree.get(), tree.get(), nullptr) == 0) {
        Diff diff(raw_diff);
        paths = delta_paths(diff.get());
      }
      git_error_clear();
    } else {
      if (!tree) return fail(git_error_text());
      git_diff* raw_diff = nullptr;
      // The first commit has no parent, so it is compared with nothing and its files count as
      // changes. Failures here are returned.
      if (git_diff_tree_to_tree(&raw_diff, r, nullptr, tree.get(), nullptr) != 0) return fail(git_error_text());
      Diff diff(raw_diff);
      paths = delta_paths(diff.get());
    }
    // The document's prefix is the same for the whole walk, so it is worked out once, at the first
    // commit.
    if (!document) {
      LUMORA_ASSIGN_OR_RETURN(auto computed, prefix(r, location.root));
      document = std::move(computed);
    }
    std::vector<std::string> changed = scope_to(*document, paths);
    // Skipped before counting, so commits outside the document use up neither `offset` nor
    // `limit`.
    if (changed.empty()) continue;
    // With offset 2, limit 2 and five matching versions, the first two only raise `seen`, the next
    // two are returned, and the fifth ends the walk. A limit of 0 returns nothing.
    if (seen < offset) {
      ++seen;
      continue;
    }
    if (taken >= limit) break;
    SnapshotInfo info;
    info.id = oid_hex(id);
    info.message = std::string(commit_message_text(commit.get()));
    info.timestamp = static_cast<std::int64_t>(git_commit_time(commit.get()));
    // Matches because labels_by_commit builds its keys with the same oid_hex.
    if (auto found = labels.find(info.id); found != labels.end()) info.labels = found->second;
    info.changed_files = std::move(changed);
    out.push_back(std::move(info));
    ++seen;
    ++taken;
  }
  return out;
}

Result<std::vector<FileDiff>> history_diff(const Location& location, std::string_view from, std::string_view to) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  git_repository* r = repo.get();
  git_oid from_id;
  git_oid to_id;
  if (git_oid_fromstrn(&from_id, from.data(), from.size()) != 0)
    return fail(std::string(kInvalidFromId) + git_error_text());
  if (git_oid_fromstrn(&to_id, to.data(), to.size()) != 0) return fail(std::string(kInvalidToId) + git_error_text());
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, r, &from_id) != 0) return fail(std::string(kCommitNotFound) + git_error_text());
  Commit from_commit(raw);
  // `raw` can be used again because from_commit already owns the first commit.
  if (git_commit_lookup(&raw, r, &to_id) != 0) return fail(std::string(kCommitNotFound) + git_error_text());
  Commit to_commit(raw);
  LUMORA_ASSIGN_OR_RETURN(auto from_tree, tree_of(from_commit.get()));
  LUMORA_ASSIGN_OR_RETURN(auto to_tree, tree_of(to_commit.get()));
  git_diff* raw_diff = nullptr;
  // The direction sets the status: a file found only in `to` is "added", and swapping the two ids
  // makes it "deleted".
  if (git_diff_tree_to_tree(&raw_diff, r, from_tree.get(), to_tree.get(), nullptr) != 0)
    return fail(std::string(kDiffError) + git_error_text());
  Diff diff(raw_diff);
  LUMORA_ASSIGN_OR_RETURN(auto document, prefix(r, location.root));

  std::vector<FileDiff> out;
  const std::size_t count = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    auto scoped_path = scope_to(document, {std::string(path ? path : "")});
    // The path lies outside the document.
    if (scoped_path.empty()) continue;
    FileDiff entry;
    entry.file_path = std::move(scoped_path.front());
    // Other kinds of change, such as a file's type, count as "modified". No rename detection is
    // run, so a renamed file appears as one deleted and one added entry.
    entry.status = delta->status == GIT_DELTA_ADDED     ? "added"
                   : delta->status == GIT_DELTA_DELETED ? "deleted"
                                                        : "modified";
    // An added file has no old blob and a deleted one no new blob, so that side stays empty. It is
    // also empty for binary content.
    if (entry.status != "added") entry.old_content = blob_text(r, delta->old_file.id);
    if (entry.status != "deleted") entry.new_content = blob_text(r, delta->new_file.id);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::string> history_file_at(const Location& location, std::string_view version, std::string_view path) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  git_repository* r = repo.get();
  LUMORA_ASSIGN_OR_RETURN(auto commit, parse_and_find(r, version, kInvalidSnapshotId));
  LUMORA_ASSIGN_OR_RETURN(auto tree, tree_of(commit.get()));
  // The tree is addressed from the repository's root, so the document's path is converted first.
  LUMORA_ASSIGN_OR_RETURN(auto rp, repo_path(r, location.root, path));
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree.get(), rp.c_str()) != 0)
    return fail(std::string(kFileNotInSnapshot) + git_error_text());
  TreeEntry entry(raw_entry);
  git_blob* raw_blob = nullptr;
  // A path that names a folder is found in the tree but is no blob, so it fails here with
  // kBlobError.
  if (git_blob_lookup(&raw_blob, r, git_tree_entry_id(entry.get())) != 0)
    return fail(std::string(kBlobError) + git_error_text());
  Blob blob(raw_blob);
  // A binary file is an error here, while history_diff reports it with empty content.
  if (git_blob_is_binary(blob.get())) return fail(std::string(kBinaryFile));
  return utf8_lossy(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                     static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
}

Result<SnapshotInfo> history_restore(const Location& location, std::string_view version,
                                     runtime::PoisonMutex<>& registry) {
  return restore(location, version, registry);
}

Status history_add_label(const Location& location, std::string_view version, std::string_view label) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  // The version is looked up before the label is checked, so with both wrong the caller hears
  // about the version.
  LUMORA_ASSIGN_OR_RETURN(auto commit, parse_and_find(repo.get(), version, kInvalidSnapshotId));
  if (!valid_label(label)) return fail(std::string(kCreateLabelFailed) + invalid_label(label));
  git_oid created;
  // The final 0 means no overwriting: a label name already in use fails and keeps pointing at its
  // own version.
  if (git_tag_create_lightweight(&created, repo.get(), std::string(label).c_str(),
                                 reinterpret_cast<const git_object*>(commit.get()), 0) != 0)
    return fail(std::string(kCreateLabelFailed) + git_error_text());
  return {};
}

Status history_remove_label(const Location& location, std::string_view label) {
  LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
  if (!valid_label(label)) return fail(std::string(kLabelNotFound) + invalid_label(label));
  const std::string name = std::string(kTagsPrefix) + std::string(label);
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo.get(), name.c_str()) != 0)
    return fail(std::string(kLabelNotFound) + git_error_text());
  Reference ref(raw);
  // Checks the name of the reference actually found, so that the deletion below stays within
  // refs/tags/.
  if (!std::string_view(git_reference_name(ref.get())).starts_with(kTagsPrefix))
    return fail(std::string(kLabelNotFound) + invalid_label(label));
  // Only the reference goes; the version it named stays in the history.
  if (git_reference_delete(ref.get()) != 0) return fail(std::string(kDeleteLabelFailed) + git_error_text());
  return {};
}

}  // namespace lumora::history
