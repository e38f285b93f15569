// File work beneath a project folder that never follows a symbolic link.
//
// `resolve` checks a path when it is called; a link swapped in afterwards
// would still be followed by a plain open() or rename() of the resolved path.
// These helpers start from a descriptor of the project folder and walk down
// with *at() calls that refuse links (openat2 RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it, O_NOFOLLOW one component at a
// time otherwise), so the check holds at the point of use.
//
// Failures are errno values; callers turn them into the system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"

namespace lumora::projects {

// The file layer's pieces under the names this module has always given them.
using lumora::Fd;
using lumora::os_error;
using lumora::read_file_at;
using lumora::replace_file_at;
using lumora::TempKind;

// A descriptor, or the errno that prevented it.
struct Opened {
  Fd fd;
  int error = 0;
  bool ok() const { return error == 0; }
};

// Opens the canonical project folder for *at() use. The path is canonical, so
// any link found on the way means it changed since it was canonicalised.
Opened open_root(const std::filesystem::path& canonical_root);

// Opens the folder `relative` (project-relative text, already accepted by
// `is_relative_text`; empty and "." components are skipped) beneath `root_fd`
// without following links. With `create`, missing folders are made with mode
// 0777 (before the umask), like `mkdir -p`.
Opened open_folder_beneath(int root_fd, std::string_view relative, bool create);

// The folder part and the last name of project-relative text ("a/b/c.tex" ->
// "a/b", "c.tex"; trailing slashes and "." components are dropped first). The
// name is empty for text that names the root.
std::pair<std::string_view, std::string_view> split_parent(std::string_view relative);

// Removes `name` inside `dir_fd`: a folder with everything inside it (links
// inside are removed, never followed), anything else as a single entry.
int remove_tree_at(int dir_fd, const std::string& name);

// The status of `name` inside `dir_fd`, not following a link.
int lstat_at(int dir_fd, const std::string& name, struct stat& out);

// For tests: whether openat2 may be used (true by default; false walks one
// component at a time as on kernels without it).
void allow_openat2(bool allowed);

}  // namespace lumora::projects
