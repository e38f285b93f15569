// Where installed skills live, what a skill folder is, and how its SKILL.md
// becomes the record the page lists. Plain functions without state: they see
// the file system as it is when they read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"

namespace lumora::skills {

struct SkillInfo {
  std::string id;           // the same text as `folder`
  std::string name;         // the SKILL.md title, else the folder name
  std::string domain;       // the folder name up to its first hyphen
  std::string description;  // the first paragraph after the title, at most 200 characters
  std::string folder;       // the skill folder's own name (invalid UTF-8 replaced)
};

void to_json(OrderedJson& out, const SkillInfo& info);

// `<home>/.agents/skills`, or `<project>/.agents/skills` for a project path
// (used as given: not checked, not made absolute).
std::filesystem::path skills_dir(const Backend& backend, const std::optional<std::string>& project_path);
std::filesystem::path global_skills_dir(const std::filesystem::path& home);

// "SKILL.md", else "skill.md", else the first listed regular file whose name
// equals "skill.md" ignoring ASCII case. Links to files count.
std::optional<std::filesystem::path> find_skill_md(const std::filesystem::path& dir);

// Appends every skill folder at or below `dir`, depth first in listing order.
// A skill folder is not searched further; links to folders are never entered;
// our own staging and backup folders are skipped.
void collect_skill_dirs(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// The record of a skill folder, or nothing without a readable UTF-8 SKILL.md.
std::optional<SkillInfo> parse_skill_md(const std::filesystem::path& dir);

// The record for SKILL.md `text` of a skill folder named `folder`.
SkillInfo parse_skill_text(std::string_view folder, std::string_view text);

// An installable folder name: lower-case ASCII letters, digits, '-' and '_';
// every other character becomes '-', then '-' is trimmed at both ends. The
// result may be empty, which callers treat as an invalid name.
std::string sanitize_skill_folder_name(std::string_view name);

// Skill folders sorted by path, component by component, each by its bytes.
std::vector<std::filesystem::path> sorted_skill_dirs(const std::filesystem::path& dir);

// The listing order: folders by path, then records stably by name bytes.
std::vector<SkillInfo> list_skills(const std::filesystem::path& dir);

}  // namespace lumora::skills
