// Putting staged skills in place. Each skill swaps atomically with its
// installed folder (renameat2 RENAME_EXCHANGE), so at every moment the skill
// is either its old or its new copy; the old copy then leaves with the
// staging folder. Where the file system cannot exchange, the old folder is
// renamed to a backup first, and a crash between the two renames leaves that
// backup for `recover_skills_folder`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace lumora::skills {

// Flushes the staged copies, then replaces `target/<name>` by
// `staging/<name>` for each name in order, stopping at the first failure
// ("Failed to replace {final} with staged skill {name}: …"). The staging
// folder is deleted in every outcome. Answers the number of skills replaced.
Result<std::size_t> install_staged(const std::filesystem::path& staging, const std::vector<std::string>& names,
                                   const std::filesystem::path& target);

// Settles what a crash left: an orphan backup whose skill is missing is
// renamed back; other backups in `target` and staging folders beside it are
// deleted. Call it only while no install or import runs on `target`.
void recover_skills_folder(const std::filesystem::path& target);

// For tests: whether the atomic exchange may be used (true by default).
void allow_exchange(bool allowed);

}  // namespace lumora::skills
