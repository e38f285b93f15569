// Project snapshots: the in-memory copy of a project's source files, keyed by
// project-relative path ("/"-separated, ordered by bytes), each with its whole
// content.
//
// The default policy (history, reviews) passes over what it does not want.
// The isolated policy (agent workspaces, the checkpoint before a turn, the
// acceptance of proposals) also keeps secrets, repositories and the system's
// own folders out, and refuses what could not be reproduced faithfully as a
// plain file elsewhere: links, special files, paths that are not UTF-8 or that
// `resolve` would refuse, and files over the project-read limit (kMaxReadBytes),
// which are refused before a byte of them is read.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kCannotIsolateSymlink = "Cannot isolate symbolic link: ";
inline constexpr std::string_view kUnsupportedWorkspaceInput = "Unsupported workspace input: ";
inline constexpr std::string_view kNonUtf8WorkspacePath = "Non-UTF-8 workspace path";

enum class SnapshotPolicy { default_policy, isolated };

// Path -> raw bytes.
using Snapshot = std::map<std::string, std::string, std::less<>>;

// Paths a caller already holds as files of the document. The isolated policy
// leaves out a PDF beside its same-named source, a rule that depends on the
// folder around the file; a path the caller knows is judged by its own name
// alone, so a figure "plot.pdf" the document had stays when "plot.tex"
// appears beside it, rather than reading as deleted.
using KnownPaths = std::function<bool(std::string_view path)>;

// Asked, under the default policy, about each regular file before it is read,
// with its path and its status (links not followed): true leaves the file out
// of the snapshot unread, for a caller that already knows its content from
// that status.
using SkipRead = std::function<bool(const std::string& path, const struct stat& status)>;

Result<Snapshot> snapshot(const std::filesystem::path& root);
Result<Snapshot> isolated_snapshot(const std::filesystem::path& root, const KnownPaths& known = {});

namespace snapshot_with_policy {

// Walks `folder` (the root itself when called from outside) and adds what the
// policy keeps to `out`. The first error ends the walk; `out` may then hold a
// partial map, which the caller discards.
Status walk(const std::filesystem::path& root, const std::filesystem::path& folder, SnapshotPolicy policy,
            Snapshot& out, const KnownPaths& known = {}, const SkipRead& skip = {});

// `walk` spread over several threads, for a caller that waits on it: the
// same result, but `known` and `skip` are called from several threads at
// once. Of two names that read as the same path (names that are not UTF-8
// read lossily), either may be the one kept.
Status walk_parallel(const std::filesystem::path& root, const std::filesystem::path& folder, SnapshotPolicy policy,
                     Snapshot& out, const KnownPaths& known = {}, const SkipRead& skip = {});

}  // namespace snapshot_with_policy

}  // namespace lumora::projects
