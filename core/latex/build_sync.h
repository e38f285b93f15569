// Keeps a project's persistent build folder supplied with its sources: the
// first build copies the whole tree, later builds copy only what changed.
// Nothing in the build folder is ever removed, so the engine's own auxiliary
// files persist between builds.
//
// Both walks follow symbolic links to files and to folders inside the
// project, but never descend into a linked folder that leads outside the
// source tree, into the target, or back into a folder already being walked,
// so a link loop or a link to "/" cannot make a build copy the disk. Entries
// that are neither folders nor regular files (named pipes, sockets, devices)
// are passed over without being opened.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace lumora::latex {

// Folder names the synchronisation never looks into (besides dot-folders).
inline constexpr std::string_view kSyncSkippedFolders[] = {"dist", "target", "node_modules"};
// Generated files the synchronisation never updates (exact, case-sensitive).
inline constexpr std::string_view kSyncSkippedExtensions[] = {
    "aux", "log", "toc", "lof", "lot", "out", "nav", "snm", "vrb", "bbl", "blg",
    "fls", "idx", "ind", "ilg", "glo", "gls", "glg", "fmt", "xdv", "synctex", "fdb_latexmk"};

// Entries of the source that cannot be copied (a dangling link, a file or
// folder we may not read) are passed over, each with a line on standard
// error naming it; one unreadable file must not stop every build. A failure
// on the target's side (a full disk, a folder where a file should go) ends
// the walk with the entry's relative path and the system's text.

// Copies every file outside dot-folders.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the files whose size or modification time differ (and every empty
// file).
Status sync_source_files(const std::filesystem::path& source, const std::filesystem::path& target);

// The same two into a target folder already open (O_PATH is enough): the
// compile opens the build folder beneath the project without following any
// link, and every write below goes through that descriptor. `fingerprint`,
// when given, receives a digest of the path, size and modification time of
// every file the synchronisation looks at (both walks compute it by the
// synchronisation's rules): equal fingerprints mean no source changed.
Status copy_dir_into(const std::filesystem::path& source, int target_fd, std::string* fingerprint = nullptr);
Status sync_source_files_into(const std::filesystem::path& source, int target_fd, std::string* fingerprint = nullptr);

// "[latex] skipped <entry>: <why>" on standard error.
inline constexpr std::string_view kSkippedLine = "[latex] skipped ";

}  // namespace lumora::latex
