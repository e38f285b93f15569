// Where the skills come from: the code host, its archive-download service, its
// raw-file host and the repositories' owner, and any extra certificate
// authority to trust. Read from "skills-settings.json" in the application data
// folder on every use; a missing file or key keeps the default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::skills {

inline constexpr std::string_view kSettingsFile = "skills-settings.json";
inline constexpr std::string_view kCurrentRepository = "scientific-agent-skills";
inline constexpr std::string_view kLegacyRepository = "claude-scientific-skills";

struct SkillsSettings {
  std::string code_host = "https://github.com";
  std::string archive_host = "https://codeload.github.com";
  std::string raw_host = "https://raw.githubusercontent.com";
  std::string owner = "K-Dense-AI";
  // PEM certificates trusted beside the system's (a test code host's CA).
  std::optional<std::filesystem::path> extra_ca_file;
};

// Fails with "Invalid skills settings in <path>: <reason>" for a file that
// cannot be read or is not an object of texts.
Result<SkillsSettings> load_skills_settings(const std::filesystem::path& data_dir);

// The three archive addresses, in the order they are tried.
std::vector<std::string> archive_sources(const SkillsSettings& settings);
// The two raw-file base addresses of single SKILL.md files (no trailing slash).
std::vector<std::string> raw_sources(const SkillsSettings& settings);
// The archive-download service's host name ("codeload.github.com").
std::string archive_host_name(const SkillsSettings& settings);

}  // namespace lumora::skills
