// The skills dialog's management of installed skills: list, count, read one
// SKILL.md (locally, else from the repositories), import from a folder,
// delete one, remove a whole skills folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/skills/skill_folders.h"

namespace lumora::skills {

inline constexpr std::string_view kViewerAgent = "Scrivora skills viewer";
inline constexpr long kViewerTimeoutSecs = 45;

inline constexpr std::string_view kSkillFolderNotPlainName = "Skill folder must be a single folder name";
inline constexpr std::string_view kNotAFolder = "Selected path is not a folder";
inline constexpr std::string_view kNoSkillsInFolder =
    "Selected folder does not contain any agent skills. A skill must contain SKILL.md.";
inline constexpr std::string_view kInvalidSkillName = "Selected skill folder has an invalid name";
inline constexpr std::string_view kUnreadableInPlace = "Selected skill folder has an unreadable SKILL.md";
inline constexpr std::string_view kUnreadableImported = "Imported skill has an unreadable SKILL.md";
inline constexpr std::string_view kEmptySkillFolder = "Skill folder cannot be empty";
inline constexpr std::string_view kNoGlobalSkillsDir = "No global skills directory found";
inline constexpr std::string_view kOutsideSkillsDir = "Refusing to delete a skill outside ~/.agents/skills";

struct SkillsStatus {
  bool installed = false;
  std::uint64_t skill_count = 0;
  std::string location;
};

void to_json(OrderedJson& out, const SkillsStatus& status);

// Each settles what a crash left in the folder first, unless a change to it
// is running right now.
std::vector<SkillInfo> list_installed_skills(const Backend& backend, const std::optional<std::string>& project_path);
SkillsStatus check_skills_installed(const Backend& backend, const std::optional<std::string>& project_path);

// `skill_folder` must be one plain name: no '/', not "." or "..", not empty.
Result<std::string> get_skill_content(const Backend& backend, const std::string& skill_folder,
                                      const std::optional<std::string>& project_path);

// Stages every skill below `source_path` and swaps each into the global
// skills folder, like the installer. Links are followed only within the
// chosen folder.
Result<std::vector<SkillInfo>> import_skill_from_folder(const Backend& backend, const std::string& source_path);

Status delete_installed_skill(const Backend& backend, const std::string& skill_folder);
Status uninstall_scientific_skills(const Backend& backend, const std::optional<std::string>& project_path);

// Unreserved characters kept, every other byte "%XX".
std::string percent_encode(std::string_view text);

}  // namespace lumora::skills
