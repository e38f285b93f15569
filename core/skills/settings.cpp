/*
 * Reads the skills settings over the built-in defaults and builds the download addresses from
 * them. Loading stops at the first bad value, so a caller gets either complete settings or an
 * error. The address functions only join strings and rely on loading to have removed trailing
 * slashes from the hosts and the owner.
 */
#include "core/skills/settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/json.h"
#include "core/base/text.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Result<SkillsSettings> load_skills_settings(const fs::path& data_dir) {
  SkillsSettings settings;
  const fs::path file = data_dir / kSettingsFile;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link does not pass for a missing file:
  // it fails below as unreadable instead of quietly giving the defaults.
  if (!fs::exists(fs::symlink_status(file, ec))) return settings;
  const auto invalid = [&](const std::string& reason) {
    return fail("Invalid skills settings in " + path_text_lossy(file) + ": " + reason);
  };
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open leaves only the fail bit set, so the stream is neither good nor at its end and
  // is caught here, before the empty text reaches the parser.
  if (!in.good() && !in.eof()) return invalid("cannot be read");
  auto parsed = parse_json(text);
  if (!parsed.ok()) return invalid(parsed.error());
  if (!parsed->is_object()) return invalid("expected an object");

  struct Key {
    const char* name;
    std::string* field;
  };
  // Each key is paired with the field it overwrites, so all four pass the same checks. An owner
  // given as " abc/ " is stored as "abc".
  for (const Key& key : {Key{"codeHost", &settings.code_host}, Key{"archiveHost", &settings.archive_host},
                         Key{"rawHost", &settings.raw_host}, Key{"owner", &settings.owner}}) {
    auto it = parsed->find(key.name);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_string() || trim(it->get<std::string>()).empty())
      return invalid(std::string("\"") + key.name + "\" must be a non-empty text");
    *key.field = without_trailing_slashes(std::string(trim(it->get<std::string>())));
  }
  if (auto it = parsed->find("extraCaFile"); it != parsed->end() && !it->is_null()) {
    // Spaces and slashes can belong to a path, so this text is kept exactly as written, and a
    // relative path stays relative.
    if (!it->is_string() || it->get<std::string>().empty())
      return invalid("\"extraCaFile\" must be a file path");
    settings.extra_ca_file = fs::path(it->get<std::string>());
  }
  return settings;
}

std::vector<std::string> archive_sources(const SkillsSettings& s) {
  const std::string current = s.owner + "/" + std::string(kCurrentRepository);
  const std::string legacy = s.owner + "/" + std::string(kLegacyRepository);
  return {s.code_host + "/" + current + "/archive/refs/heads/main.tar.gz",
          s.archive_host + "/" + current + "/tar.gz/refs/heads/main",
          s.code_host + "/" + legacy + "/archive/refs/heads/main.tar.gz"};
}

// The folder inside the repository differs between the two, so each base address carries its own.
std::vector<std::string> raw_sources(const SkillsSettings& s) {
  return {s.raw_host + "/" + s.owner + "/" + std::string(kCurrentRepository) + "/main/skills",
          s.raw_host + "/" + s.owner + "/" + std::string(kLegacyRepository) + "/main/scientific-skills"};
}

std::string archive_host_name(const SkillsSettings& s) {
  std::string_view host = s.archive_host;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // "[::1]:443" keeps its brackets; "host:443" loses the port.
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  else host = host.substr(0, host.find(']') + 1);
  return std::string(host);
}

}  // namespace lumora::skills
