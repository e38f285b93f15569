// Unpacking a downloaded skills archive (gzip-compressed tar, in memory) into
// the download workspace. The archive is outside input: only folders and
// regular files are written, only beneath the workspace, and only up to a
// size and an entry count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::skills {

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t(1) << 30;  // all file contents together
  std::uint64_t max_entries = 100000;
};

// The relative path an archive entry is written to: "." and empty components
// dropped; nothing for an absolute name, a ".." component or an empty result.
std::optional<std::string> archive_entry_path(std::string_view name);

// Deletes the workspace's `repo` and `repo-raw`, passing over failures.
void reset_download_workspace(const std::filesystem::path& workspace);

// Unpacks beneath `<workspace>/repo-raw` and moves the chosen top-level folder
// to `<workspace>/repo`. Links, hard links and devices are skipped.
Status unpack_tarball(std::string_view bytes, const std::filesystem::path& workspace, const UnpackLimits& limits = {});

// The folder of skills inside an unpacked repository: `skills`, else
// `scientific-skills`, else the repository itself, else its first folder
// holding skills; nothing when there are none.
std::optional<std::filesystem::path> find_skills_source(const std::filesystem::path& repo);

}  // namespace lumora::skills
