/*
 * Finds skill folders on disk and turns their SKILL.md texts into records. list_skills drives the
 * reading: collect_skill_dirs walks the tree, the paths are sorted, and parse_skill_md reads each
 * folder and passes the text to parse_skill_text, which touches no files. The walk and the reader
 * both ask find_skill_md, so they share one rule for what a skill is. File-system errors are not
 * reported: what cannot be read is left out of the result.
 */
#include "core/skills/skill_folders.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/text.h"
#include "core/base/unicode_text.h"
#include "core/skills/transient_names.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDescriptionScalars = 200;

// fs::status resolves links, so a link to a file passes, while a dangling link or a failed lookup
// answers false.
bool is_regular_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// Folding only A to Z never changes the length, so names of another size can be refused first, and
// the locale plays no part.
bool equals_skill_md_ignoring_ascii_case(std::string_view name) {
  constexpr std::string_view expected = "skill.md";
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// The last component of a folder path; a trailing separator names the folder before it.
std::optional<std::string> folder_name(const fs::path& dir) {
  // "a/b/" has no last component of its own, so its parent "a/b" is used and gives "b". An empty
  // path and ".." name no folder and give nothing.
  fs::path p = dir;
  if (!p.has_filename()) p = p.parent_path();
  const std::string name = p.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

}  // namespace

void to_json(OrderedJson& out, const SkillInfo& info) {
  out = OrderedJson::object();
  out["id"] = info.id;
  out["name"] = info.name;
  out["domain"] = info.domain;
  out["description"] = info.description;
  out["folder"] = info.folder;
}

fs::path global_skills_dir(const fs::path& home) { return home / ".agents" / "skills"; }

// Only an absent project path selects the home folder; an empty text still counts as a project and
// gives a relative path.
fs::path skills_dir(const Backend& backend, const std::optional<std::string>& project_path) {
  if (project_path) return fs::path(*project_path) / ".agents" / "skills";
  return global_skills_dir(backend.config().home_dir);
}

// The two usual names are tried directly, so they win over a spelling such as "Skill.md" whatever
// the listing order, and the folder is listed only when both are missing.
std::optional<fs::path> find_skill_md(const fs::path& dir) {
  for (const char* name : {"SKILL.md", "skill.md"}) {
    fs::path candidate = dir / name;
    if (is_regular_following_links(candidate)) return candidate;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || !equals_skill_md_ignoring_ascii_case(name)) continue;
    if (is_regular_following_links(it->path())) return it->path();
  }
  return std::nullopt;
}

// The test for a skill comes before the descent, so with both a/SKILL.md and a/b/SKILL.md only `a`
// is added. It applies to the starting folder as well.
void collect_skill_dirs(const fs::path& dir, std::vector<fs::path>& out) {
  if (find_skill_md(dir)) {
    out.push_back(dir);
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code, so an entry whose type cannot be read is skipped without ending the
    // walk.
    std::error_code type_ec;
    // The type of the entry itself, not of a link's target: a link to a folder is no directory
    // here, which also keeps link cycles from trapping the recursion.
    const fs::file_status own = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(own)) continue;
    // A backup or staging folder of ours is never a second copy of a skill.
    if (is_transient_name(it->path().filename().native())) continue;
    collect_skill_dirs(it->path(), out);
  }
}

// The fields drawn from the folder name are set first, so a text without a title still gives a
// usable record. "lab-tools" has the domain "lab"; a name without a hyphen is its own domain.
SkillInfo parse_skill_text(std::string_view folder, std::string_view text) {
  SkillInfo info;
  info.folder = std::string(folder);
  info.id = info.folder;
  info.domain = info.folder.substr(0, info.folder.find('-'));
  info.name = info.folder;

  const std::vector<std::string_view> lines = split_lines(text);
  // The title is the first line that begins with "# ", so "## " does not match and lines before
  // the title are passed over.
  const auto title = std::find_if(lines.begin(), lines.end(),
                                  [](std::string_view line) { return line.starts_with("# "); });
  if (title == lines.end()) return info;

  // Repeated markers are stripped too: "# # Title" gives "Title".
  std::string_view heading = *title;
  while (heading.starts_with("# ")) heading.remove_prefix(2);
  info.name = std::string(trim_unicode(heading));

  auto line = std::next(title);
  while (line != lines.end() && is_blank(*line)) ++line;
  std::string paragraph;
  // Lines are joined by one space until a blank line or one starting with '#': "one", "two", "##
  // Use" gives "one two". A heading straight after the title leaves the description empty.
  for (bool first = true; line != lines.end() && !is_blank(*line) && !line->starts_with("#"); ++line) {
    if (!first) paragraph += ' ';
    paragraph += *line;
    first = false;
  }
  info.description = std::string(first_scalars(paragraph, kDescriptionScalars));
  return info;
}

std::optional<SkillInfo> parse_skill_md(const fs::path& dir) {
  const auto file = find_skill_md(dir);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Invalid UTF-8 in the text rejects the skill, whereas in the folder name it is only replaced,
  // below.
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  const auto folder = folder_name(dir);
  if (!folder) return std::nullopt;
  return parse_skill_text(utf8_lossy(*folder), text);
}

// Runs of '-' inside the name are kept: "Été Lab!" becomes "-t--lab-" and, once trimmed, "t--lab".
// Different names can therefore end up the same.
std::string sanitize_skill_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';
      // One '-' per character: skip the continuation bytes of a multi-byte one.
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  const auto first = out.find_first_not_of('-');
  // Covers empty input and names made only of replaced characters; past this point a last
  // character other than '-' must exist.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::vector<fs::path> sorted_skill_dirs(const fs::path& dir) {
  std::vector<fs::path> dirs;
  collect_skill_dirs(dir, dirs);
  // path's ordering compares component by component, each by its bytes.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::vector<SkillInfo> list_skills(const fs::path& dir) {
  std::vector<SkillInfo> skills;
  for (const fs::path& skill : sorted_skill_dirs(dir))
    if (auto info = parse_skill_md(skill)) skills.push_back(std::move(*info));
  // Bytes are compared, so "Zeta" comes before "alpha". Names need not be unique, and equal ones
  // stay in path order.
  std::stable_sort(skills.begin(), skills.end(),
                   [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
  return skills;
}

}  // namespace lumora::skills
