// Project-relative paths and content revisions.
//
// Every file of a project is named by a '/'-separated path relative to the
// project folder. `resolve` checks such a path and turns it into an absolute
// path inside the folder; `revision` is the content token of the system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kExpectedRelativePath = "Expected a project-relative path";
inline constexpr std::string_view kSymlinkUnsupported = "Symlink operations are not supported";
inline constexpr std::string_view kInvalidPath = "Invalid path";
inline constexpr std::string_view kPathEscapes = "Path escapes project directory";

// The text rules alone, without touching the disk: no backslash, no colon, no
// NUL byte, no leading "/", no leading "." component and no ".." anywhere.
bool is_relative_text(std::string_view relative);

// Checks `relative` against the project folder `root` and returns the
// canonical root joined with the unchanged text ("" gives the canonical root).
// Refuses symbolic links anywhere on the way and anything outside the root.
//
// The check is made at the moment of the call: code that then touches the
// disk must not follow links either (see beneath.h), or a link swapped in
// after the check would still lead out of the project.
Result<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view relative);

// SHA-1 of the bytes alone, as 40 lower-case hex digits.
std::string revision(std::string_view bytes);

}  // namespace lumora::projects
