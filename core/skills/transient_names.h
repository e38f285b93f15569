// Names of the folders the installer and the import make for a moment beside
// installed skills: the staging folder beside the skills folder, and (where a
// swap cannot be atomic) one backup per replaced skill inside it. Listings
// skip both; recovery clears what a crash left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::skills {

// A new random identifier: 32 lower-case hexadecimal digits.
std::string new_transient_id();

// "<parent>/.<target name>-installing-<id>" ("skills" when the name is not
// UTF-8 or missing; "." as parent when the target has none).
std::filesystem::path staging_path(const std::filesystem::path& target, std::string_view id);

// "<target>/.<skill name>-backup-<id>" ("skill" when the name is not UTF-8).
std::filesystem::path backup_path(const std::filesystem::path& target, const std::string& skill, std::string_view id);

// The skill a backup name belongs to: ".foo-backup-<32 hex>" gives "foo".
std::optional<std::string> backup_owner(std::string_view name);

// Whether `name` is the staging folder name of a skills folder named `target_name`.
bool is_staging_name(std::string_view name, std::string_view target_name);

// A name of ours that no listing counts: a backup or any staging folder.
bool is_transient_name(std::string_view name);

}  // namespace lumora::skills
