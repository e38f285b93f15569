// Whole-file reads with the system's error text, shared by the build, the
// SyncTeX searches and the PDF loads of this module.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::latex {

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

// Reads a regular file whole. Never blocks on a named pipe or device: such
// an entry fails with the text of EINVAL. `error_code` receives the errno of
// a failure (ENOENT for a missing file), 0 on success.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_code = nullptr);

// Whether the regular file at `path` holds exactly `bytes`, read a piece at a
// time: a large file that has not changed is recognised without a copy of it.
// Any failure to read counts as a difference.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// Whether the entry's metadata can be read (it exists, links followed).
bool entry_exists(const std::filesystem::path& path);

}  // namespace lumora::latex
