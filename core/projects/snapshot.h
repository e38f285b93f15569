// Project snapshots: the in-memory copy of a project's source files, keyed by
// project-relative path ("/"-separated, ordered by bytes), each with its whole
// content.
//
// The default policy (history, reviews) passes over what it does not want.
// The isolated policy (agent workspaces, the checkpoint before a turn, the
// acceptance of proposals) also keeps secrets, repositories and the system's
// own folders out, and refuses what could not be reproduced faithfully as a
// plain file elsewhere: links, special files, paths that are not UTF-8 or that
// `resolve` would refuse.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kCannotIsolateSymlink = "Cannot isolate symbolic link: ";
inline constexpr std::string_view kUnsupportedWorkspaceInput = "Unsupported workspace input: ";
inline constexpr std::string_view kNonUtf8WorkspacePath = "Non-UTF-8 workspace path";

enum class SnapshotPolicy { default_policy, isolated };

// Path -> raw bytes.
using Snapshot = std::map<std::string, std::string, std::less<>>;

Result<Snapshot> snapshot(const std::filesystem::path& root);
Result<Snapshot> isolated_snapshot(const std::filesystem::path& root);

namespace snapshot_with_policy {

// Walks `folder` (the root itself when called from outside) and adds what the
// policy keeps to `out`. The first error ends the walk; `out` may then hold a
// partial map, which the caller discards.
Status walk(const std::filesystem::path& root, const std::filesystem::path& folder, SnapshotPolicy policy,
            Snapshot& out);

}  // namespace snapshot_with_policy

}  // namespace lumora::projects
