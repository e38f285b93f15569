/*
 * Builds the dot-prefixed names of temporary folders and recognises them again later. Both
 * directions share the two infixes and the id length, so a name made by staging_path or
 * backup_path with an id from new_transient_id can be split back into its owner. Changing one of
 * these constants leaves folders already on disk unrecognised.
 */
#include "core/skills/transient_names.h"

#include "core/base/json.h"
#include "core/base/uuid.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingInfix = "-installing-";
constexpr std::string_view kBackupInfix = "-backup-";
constexpr std::size_t kIdLength = 32;

bool is_id(std::string_view text) {
  if (text.size() != kIdLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ".<owner><infix><id>": the owner, or nothing.
std::optional<std::string_view> owner_of(std::string_view name, std::string_view infix) {
  // The shortest match is a dot, one owner character, the infix and the id, so 1 + 1 + 8 + 32 = 42
  // bytes for a backup. The check also keeps the subtractions below from wrapping around.
  if (name.size() < 1 + 1 + infix.size() + kIdLength || name.front() != '.') return std::nullopt;
  const std::string_view id = name.substr(name.size() - kIdLength);
  // Measured from the end, so an owner may itself contain the infix: ".a-backup-b-backup-"
  // followed by an id belongs to "a-backup-b".
  const std::string_view middle = name.substr(name.size() - kIdLength - infix.size(), infix.size());
  if (!is_id(id) || middle != infix) return std::nullopt;
  return name.substr(1, name.size() - 1 - infix.size() - kIdLength);
}

std::string utf8_name_or(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
  return name;
}

}  // namespace

std::string new_transient_id() {
  std::string id;
  // A UUID has 36 characters; without its four hyphens, the 32 that is_id demands remain.
  for (char c : new_uuid())
    if (c != '-') id += c;
  return id;
}

fs::path staging_path(const fs::path& target, std::string_view id) {
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  return parent / ("." + utf8_name_or(target, "skills") + std::string(kStagingInfix) + std::string(id));
}

fs::path backup_path(const fs::path& target, const std::string& skill, std::string_view id) {
  const std::string name = skill.empty() || !is_valid_utf8(skill) ? std::string("skill") : skill;
  return target / ("." + name + std::string(kBackupInfix) + std::string(id));
}

std::optional<std::string> backup_owner(std::string_view name) {
  auto owner = owner_of(name, kBackupInfix);
  if (!owner) return std::nullopt;
  return std::string(*owner);
}

bool is_staging_name(std::string_view name, std::string_view target_name) {
  auto owner = owner_of(name, kStagingInfix);
  return owner && *owner == target_name;
}

bool is_transient_name(std::string_view name) {
  return owner_of(name, kBackupInfix).has_value() || owner_of(name, kStagingInfix).has_value();
}

}  // namespace lumora::skills
