/*
 * Checks how skill folders are found, read, ordered and named, calling the functions directly on
 * small trees in a sandbox. The tests build on one another: first which file describes a folder,
 * then which folders count as skills, then how the text becomes a record, and last how records are
 * sorted. Two further tests cover the cleaning of folder names and the names of temporary backup
 * and staging folders. A skill folder can be counted and still give no record, so collecting and
 * listing are checked separately.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/skills/skill_folders.h"
#include "core/skills/transient_names.h"
#include "tests/support/sandbox.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;
using lumora::testing::Sandbox;

// Keeps the given order and drops the sandbox's own path, so expected lists can be written as
// short relative names.
std::vector<std::string> names_of(const std::vector<fs::path>& dirs, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& d : dirs) out.push_back(fs::relative(d, root).string());
  return out;
}

TEST(FindSkillMd, PrefersUpperCaseThenLowerThenAnyCase) {
  Sandbox box;
  box.write_file("both/SKILL.md", "# Upper");
  // Needs a file system that tells upper from lower case, since both files must exist side by
  // side.
  box.write_file("both/skill.md", "# Lower");
  box.write_file("lower/skill.md", "# Lower");
  box.write_file("mixed/Skill.Md", "# Mixed");
  box.write_file("long/skill.mdx", "# Not one");
  box.make_dir("folder/SKILL.md");  // a folder of that name is no description file
  box.write_file("target.md", "# Linked");
  box.make_dir("linked");
  // A link to a description file is accepted, whereas a link to a whole skill folder is not
  // collected in the next test.
  fs::create_symlink(box.path("target.md"), box.path("linked/SKILL.md"));

  EXPECT_EQ(find_skill_md(box.path("both")), box.path("both/SKILL.md"));
  EXPECT_EQ(find_skill_md(box.path("lower")), box.path("lower/skill.md"));
  EXPECT_EQ(find_skill_md(box.path("mixed")), box.path("mixed/Skill.Md"));
  EXPECT_EQ(find_skill_md(box.path("long")), std::nullopt);
  EXPECT_EQ(find_skill_md(box.path("folder")), std::nullopt);
  EXPECT_EQ(find_skill_md(box.path("linked")), box.path("linked/SKILL.md"));
  EXPECT_EQ(find_skill_md(box.path("missing")), std::nullopt);
}

TEST(CollectSkillDirs, WhatCountsAsASkillFolder) {
  Sandbox box;
  const fs::path root = box.make_dir("skills");
  box.write_file("skills/group/a/SKILL.md", "# A");
  // The search stops at the first folder holding a SKILL.md, so this one belongs to group/a and is
  // not reported separately.
  box.write_file("skills/group/a/sub/SKILL.md", "# Nested, part of a");
  box.write_file("skills/b/SKILL.md", "# B");
  // A leading dot alone does not exclude a folder: .hidden is searched, while the temporary names
  // below are skipped.
  box.write_file("skills/.hidden/c/SKILL.md", "# C");
  box.write_file("skills/empty/readme.txt", "no skill");
  // Ours, left by a crash: never a second copy of a skill.
  box.write_file("skills/.b-backup-0123456789abcdef0123456789abcdef/SKILL.md", "# B old");
  box.write_file("skills/.skills-installing-0123456789abcdef0123456789abcdef/d/SKILL.md", "# D");
  // A look-alike that is not ours is searched like any folder.
  box.write_file("skills/.e-backup-notanid/SKILL.md", "# E");
  box.write_file("elsewhere/linked/SKILL.md", "# Linked");
  // Collecting does not enter linked folders, so "linked" is missing from both results.
  fs::create_directory_symlink(box.path("elsewhere/linked"), root / "linked");

  std::vector<fs::path> found;
  collect_skill_dirs(root, found);
  std::vector<std::string> names = names_of(found, root);
  // The order in which collect_skill_dirs finds folders is not checked, so the test sorts here.
  // The result of sorted_skill_dirs below is compared as it comes.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".e-backup-notanid", ".hidden/c", "b", "group/a"}));

  EXPECT_EQ(names_of(sorted_skill_dirs(root), root),
            (std::vector<std::string>{".e-backup-notanid", ".hidden/c", "b", "group/a"}));
}

TEST(CollectSkillDirs, AFolderHoldingSkillMdIsItsOnlySkill) {
  Sandbox box;
  box.write_file("skills/SKILL.md", "# Whole");
  box.write_file("skills/inner/SKILL.md", "# Inner");
  std::vector<fs::path> found;
  collect_skill_dirs(box.path("skills"), found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], box.path("skills"));
  // The record takes the last part of the path as the folder name, even when that is the root of
  // the search.
  EXPECT_EQ(parse_skill_md(found[0])->folder, "skills");
}

TEST(ParseSkillText, TitleDescriptionAndDomain) {
  struct Case {
    const char* label;
    std::string folder;
    std::string text;
    std::string name;
    std::string description;
  };
  // "é" takes two bytes in UTF-8, so this is 250 characters in 500 bytes. The expected cut at 200
  // characters keeps 400 bytes, while a cut at 200 bytes would leave 100 characters.
  const std::string long_paragraph = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "é";
    return s;
  }();
  const std::string first_200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "é";
    return s;
  }();
  // The first "# " line is the title and the paragraph after it the description, which ends at a
  // blank line or a line starting with "#". In the first row one joining space plus the two
  // leading spaces of "  second line" give the three spaces expected. Without a title line the
  // name falls back to the folder and the description stays empty, but a title line with no text
  // gives an empty name.
  const Case cases[] = {
      {"paragraph lines joined as written", "tools", "# Title\n\nFirst line\n  second line\n\nMore\n", "Title",
       "First line   second line"},
      {"repeated markers", "m", "# # Methods\nText", "Methods", "Text"},
      {"heading right after the title", "h", "# Title\n## Usage\nText", "Title", ""},
      {"only a second-level heading", "only-sub", "## Usage\nText", "only-sub", ""},
      {"no title at all", "plain", "Just text\n", "plain", ""},
      {"title trimmed of Unicode white space", "w", "#   Spaced\xE3\x80\x80\t\n", "Spaced", ""},
      {"a title of nothing", "e", "# \nText", "", "Text"},
      {"carriage returns dropped", "crlf", "# Title\r\n\r\nLine one\r\nLine two\r\n", "Title", "Line one Line two"},
      {"paragraph ends at any # line", "x", "# T\nA\n#tag\nB", "T", "A"},
      {"front matter is ordinary text", "fm", "---\nname: x\n---\n# Real\nBody", "Real", "Body"},
      {"a # line inside front matter is the title", "fm2", "---\n# From front matter\n---\n# Real", "From front matter",
       "---"},
      {"200 characters, not bytes", "long", "# L\n" + long_paragraph, "L", first_200},
      {"blank lines of white space skipped", "b", "# T\n   \n\t\nText", "T", "Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SkillInfo info = parse_skill_text(c.folder, c.text);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(info.folder, c.folder);
    EXPECT_EQ(info.id, c.folder);
  }
  // The domain is the text before the first hyphen, the whole name if there is none, and empty if
  // the name starts with one.
  EXPECT_EQ(parse_skill_text("protein-design", "").domain, "protein");
  EXPECT_EQ(parse_skill_text("statistics", "").domain, "statistics");
  EXPECT_EQ(parse_skill_text("-leading", "").domain, "");
}

TEST(ParseSkillMd, InvalidUtf8GivesNoRecordButStillCounts) {
  Sandbox box;
  box.write_file("skills/bad/SKILL.md", "# Bad \xFF\xFE");
  box.write_file("skills/good/SKILL.md", "# Good");
  EXPECT_EQ(parse_skill_md(box.path("skills/bad")), std::nullopt);
  std::vector<fs::path> found;
  collect_skill_dirs(box.path("skills"), found);
  // Both folders hold a SKILL.md, so both are collected. The listing below drops the unreadable
  // one without failing for the rest.
  EXPECT_EQ(found.size(), 2u);
  const auto listed = list_skills(box.path("skills"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Good");
}

TEST(ParseSkillMd, FolderNameNotUtf8IsReplaced) {
  Sandbox box;
  box.write_file("skills/bad\xFFname/SKILL.md", "# T");
  const auto info = parse_skill_md(box.path("skills/bad\xFFname"));
  ASSERT_TRUE(info);
  // The invalid byte becomes the replacement character U+FFFD. The reported name is then valid
  // UTF-8 but no longer matches the name on disk.
  EXPECT_EQ(info->folder, "bad\xEF\xBF\xBDname");
}

TEST(SanitizeSkillFolderName, Table) {
  // Characters outside letters, digits, "_" and "-" become hyphens one for one, and hyphens at the
  // ends are then cut. Two spaces therefore stay two hyphens, while "..." turns into "---" and
  // then into nothing. The three-byte character between x and y gives a single hyphen, so the
  // count goes by characters and not bytes. The literal before "ber" is split because b and e
  // would otherwise be read as part of the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Gene Tools.x", "gene-tools-x"}, {"Data  Tools", "data--tools"}, {"--\xC3\x9C" "ber--", "ber"},
      {"...", ""},                       {"a/b", "a-b"},                 {"ABC_def-1", "abc_def-1"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", ""},  {"x\xE6\x97\xA5y", "x-y"},    {"caf\xC3\xA9", "caf"},
      {"", ""},                          {"scanpy", "scanpy"},           {" lead", "lead"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_skill_folder_name(input), expected) << input;
}

TEST(ListSkills, ByNameBytesThenPath) {
  Sandbox box;
  box.write_file("skills/z-last/SKILL.md", "# alpha");
  box.write_file("skills/a-first/SKILL.md", "# Zeta");
  box.write_file("skills/m/SKILL.md", "# Same");
  box.write_file("skills/b/SKILL.md", "# Same");
  // Reported as "c", but placed by its path: group/c sorts between b and m.
  box.write_file("skills/group/c/SKILL.md", "# Same");
  std::vector<std::string> order;
  for (const auto& s : list_skills(box.path("skills"))) order.push_back(s.folder + ":" + s.name);
  // Byte order: "Same" < "Zeta" < "alpha"; equal names keep their path order.
  EXPECT_EQ(order, (std::vector<std::string>{"b:Same", "c:Same", "m:Same", "a-first:Zeta", "z-last:alpha"}));
}

TEST(TransientNames, OursAreRecognisedAndNothingElse) {
  const std::string id = new_transient_id();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(backup_path("/h/skills", "foo", id).filename().string(), ".foo-backup-" + id);
  // The staging folder is a sibling of the skills folder and carries its name, so it lies outside
  // the tree that a listing searches.
  EXPECT_EQ(staging_path("/h/.agents/skills", id).string(), "/h/.agents/.skills-installing-" + id);
  EXPECT_EQ(backup_owner(".foo-backup-" + id), "foo");
  // The owner's name may contain hyphens itself, so it cannot be taken as the text up to the first
  // one.
  EXPECT_EQ(backup_owner(".a-b-backup-" + id), "a-b");
  EXPECT_EQ(backup_owner("foo-backup-" + id), std::nullopt);
  // The id here has 31 characters, one too few. The next line has the right length but a letter
  // that is not accepted.
  EXPECT_EQ(backup_owner(".foo-backup-" + id.substr(1)), std::nullopt);
  EXPECT_EQ(backup_owner(".foo-backup-" + std::string(32, 'G')), std::nullopt);
  EXPECT_TRUE(is_staging_name(".skills-installing-" + id, "skills"));
  // A staging name belongs to one skills folder by name, while is_transient_name below accepts a
  // staging folder of another owner.
  EXPECT_FALSE(is_staging_name(".other-installing-" + id, "skills"));
  EXPECT_TRUE(is_transient_name(".x-installing-" + id));
  EXPECT_FALSE(is_transient_name("plain"));
}

}  // namespace
}  // namespace lumora::skills
