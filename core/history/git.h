// Owned libgit2 objects and the library's error text.
//
// Every handle frees its object when it goes out of scope, so an early return
// on any failure path leaks nothing. `library()` starts libgit2 once per
// process with object, reference and index writes flushed to stable storage.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <git2.h>

namespace lumora::history {

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* object) const { Free(object); }
};

template <class T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, GitFree<T, Free>>;

using Repository = GitHandle<git_repository, git_repository_free>;
using Commit = GitHandle<git_commit, git_commit_free>;
using Tree = GitHandle<git_tree, git_tree_free>;
using TreeEntry = GitHandle<git_tree_entry, git_tree_entry_free>;
using Blob = GitHandle<git_blob, git_blob_free>;
using Index = GitHandle<git_index, git_index_free>;
using Reference = GitHandle<git_reference, git_reference_free>;
using Object = GitHandle<git_object, git_object_free>;
using Signature = GitHandle<git_signature, git_signature_free>;
using Config = GitHandle<git_config, git_config_free>;
using Diff = GitHandle<git_diff, git_diff_free>;
using DiffPatch = GitHandle<git_patch, git_patch_free>;
using Revwalk = GitHandle<git_revwalk, git_revwalk_free>;
using Odb = GitHandle<git_odb, git_odb_free>;

// Starts the library once; later calls return at once. Objects, references
// and the index are flushed to disk when written, so a recorded version
// survives a power cut once the call that recorded it has returned.
void library();

// The message of the library's last failure on this thread.
std::string git_error_text();

// 40 lower-case hex digits.
std::string oid_hex(const git_oid& id);

// The commit's message, or nothing when it is not valid UTF-8.
std::string_view commit_message_text(const git_commit* commit);

// Whether a line of `message` equals `line` (lines end at "\n"; a "\r" before
// it is not part of the line).
bool has_line(std::string_view message, std::string_view line);

}  // namespace lumora::history
