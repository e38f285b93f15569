// The built-in catalogue of scientific skills that the skills dialog offers:
// fixed data of the program, grouped by field of science.
#pragma once

#include <string>
#include <vector>

#include "core/base/json.h"

namespace lumora::skills {

struct SkillEntry {
  std::string name;    // display name
  std::string folder;  // folder name in the skills repository and the skills folder
};

struct SkillCategory {
  std::string id;
  std::string name;
  std::string icon;  // a line icon's name; the page maps it to its icon set
  std::vector<SkillEntry> skills;
};

// A new list on every call; nothing is read or cached.
std::vector<SkillCategory> skill_categories();

void to_json(OrderedJson& out, const SkillEntry& entry);
// Adds `skill_count`, the number of entries, between `icon` and `skills`.
void to_json(OrderedJson& out, const SkillCategory& category);

}  // namespace lumora::skills
