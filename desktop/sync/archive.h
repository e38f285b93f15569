// The project archive: packing a project folder into a zip archive without
// by-products, repositories, internal folders or the machine's Python
// environment, and extracting an archive into a fresh folder, writing only
// entries whose names stay inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/sync/error.h"
#include "desktop/sync/progress.h"

namespace lumora::sync {

// Whether packing leaves out a folder by its name (letter case ignored):
// ".git", ".lumora", ".dazazuridur", "__MACOSX", ".venv".
bool pack_skips_folder(std::string_view name);
// Whether packing leaves out a file by its path relative to the project.
bool pack_skips_file(std::string_view relative);

// Appends the full path of every file to pack under `dir`, names sorted by
// their bytes, each folder's files at its place among its siblings. Named
// pipes, sockets and devices are passed over: reading one could wait for ever.
SyncStatus collect_pack_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                              std::vector<std::filesystem::path>& out);

// Packs the project into the archive open for writing on `archive_fd`; the
// number of files packed. Sends throttled "pack" events and one at the end.
SyncResult<std::uint32_t> pack_project(const std::filesystem::path& root, int archive_fd, const Emit& emit,
                                       const Clock& clock = {});

// Whether extraction passes over an entry (exact names): ".DS_Store" or
// "Thumbs.db" as its name, or ".git", "__MACOSX", ".lumora", ".dazazuridur"
// or ".radeverovuru" as any component (an internal folder from a server
// would become this machine's state: a planted legacy history becomes .git).
bool is_junk_entry(std::string_view relative);

// Extracts the archive into `destination` (a folder the caller just made);
// the number of files written. Sends throttled "extract" events and one at
// the end; on failure leaves what it wrote for the caller to remove.
SyncResult<std::uint32_t> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      const Emit& emit, const Clock& clock = {});

}  // namespace lumora::sync
