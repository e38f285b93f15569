// The project archive: packing a project folder into a zip archive without
// by-products, repositories, internal folders or the machine's Python
// environment, and extracting an archive into a fresh folder, writing only
// entries whose names stay inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/error.h"
#include "core/sync/progress.h"

namespace lumora::sync {

// Whether packing leaves out a folder by its name (letter case ignored):
// ".git", ".lumora", ".dazazuridur", "__MACOSX", ".venv".
bool pack_skips_folder(std::string_view name);
// Whether packing leaves out a file by its path relative to the project.
bool pack_skips_file(std::string_view relative);

// Appends the full path of every file to pack under `dir`, names sorted by
// their bytes, each folder's files at its place among its siblings. Named
// pipes, sockets and devices are passed over: reading one could wait for ever.
// A link whose target lies outside the project (a key in ~/.ssh, say) is left
// out and its relative path added to `left_out`; links inside are packed.
Status collect_pack_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                              std::vector<std::filesystem::path>& out, std::vector<std::string>* left_out = nullptr);

inline constexpr std::string_view kLinkLeftOut = "left out of the upload: a link to outside the project: ";

struct Packed {
  std::uint32_t file_count = 0;
  std::vector<std::string> warnings;  // kLinkLeftOut + relative path, one per link left out
  std::optional<std::string> digest;  // content_digest of the packed files
};

// Packs the project into the archive open for writing on `archive_fd`. Sends
// throttled "pack" events and one at the end; stops between files when
// `cancel` is raised.
Result<Packed> pack_project(const std::filesystem::path& root, int archive_fd, const Emit& emit,
                                const Clock& clock = {}, const CancelFlag& cancel = {});

// A digest of what an upload of the folder would carry and a download would
// bring back, names and bytes, without the top-level ".gitignore" (the
// history set-up writes one into every folder it starts, which is no change
// of the user's); nothing when a file cannot be read. Packing and extraction
// give the same digest of what they pass; equal digests: nothing changed.
std::optional<std::string> content_digest(const std::filesystem::path& root);

// Whether extraction passes over an entry (exact names): ".DS_Store" or
// "Thumbs.db" as its name, or ".git", "__MACOSX", ".lumora", ".dazazuridur"
// or ".radeverovuru" as any component (an internal folder from a server
// would become this machine's state: a planted legacy history becomes .git).
bool is_junk_entry(std::string_view relative);

// Extracts the archive into the folder open on `destination_fd` (a folder
// the caller just made); the number of files written. Before writing anything
// it refuses an archive whose entries share their data (a small archive that
// would expand many times over) and one whose files would not fit the free
// space of the destination with a margin. Sends throttled "extract" events
// and one at the end; stops between files when `cancel` is raised; with
// `digest`, gives the content digest of the files written; on failure leaves
// what it wrote for the caller to remove.
Result<std::uint32_t> extract_zip_at(const std::filesystem::path& archive, int destination_fd, const Emit& emit,
                                         const Clock& clock = {}, const CancelFlag& cancel = {},
                                         std::string* digest = nullptr);
Result<std::uint32_t> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      const Emit& emit, const Clock& clock = {}, const CancelFlag& cancel = {},
                                      std::string* digest = nullptr);

// Room kept free beside what an archive's files need.
inline constexpr std::uint64_t kFreeSpaceMargin = 64ull << 20;
inline constexpr std::string_view kNoRoom = "not enough free space to extract the project: ";

}  // namespace lumora::sync
