/*
 * Runs the skill commands by name through a test backend and compares their answers, exact error
 * texts and the files left on disk. Tests seed folders with write_skill, either below skills(),
 * which is the installed folder, or below sandbox folders that serve as a project or an import
 * source. They then call t.ok, t.error or t.invoke. The fake code host records its requests, so a
 * request count of zero shows that an answer came from disk or from an argument check. GoogleTest
 * builds a new fixture object for each test, so installed folders and recorded requests do not
 * carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "core/skills/manage.h"
#include "core/skills/state.h"
#include "core/skills/transient_names.h"
#include "tests/core/skills/skills_fixture.h"

namespace lumora::skills::testing {
namespace {

using fakes::Reply;

// A null project path selects the folder under the home directory, the one skills() returns.
const Json kGlobal = Json{{"projectPath", nullptr}};

class ManageTest : public SkillsTest {
 protected:
  // Keeps the order in which the command answered, so comparing with a list checks the sorting as
  // well as the membership.
  std::vector<std::string> listed(const Json& args = kGlobal) {
    std::vector<std::string> out;
    for (const auto& s : t.ok("list_installed_skills", args)) out.push_back(s["folder"].get<std::string>());
    return out;
  }
  // Folds success and failure into one string, so a single comparison covers both. The "error: "
  // prefix keeps a failure from passing as file content.
  std::string content(const std::string& folder, const Json& project = nullptr) {
    auto answer = t.invoke("get_skill_content", Json{{"skillFolder", folder}, {"projectPath", project}});
    return answer.ok ? answer.value.get<std::string>() : "error: " + answer.error.get<std::string>();
  }
  // Targets are paths without the host, in the order the fake host recorded them. That makes the
  // order of fallback tries testable.
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    for (const auto& r : host.requests()) out.push_back(r.target);
    return out;
  }
};

TEST_F(ManageTest, WithoutASkillsFolder) {
  EXPECT_EQ(t.ok("list_installed_skills", kGlobal), OrderedJson::array());
  // Comparing dumped text rather than values also pins the order of the keys.
  EXPECT_EQ(t.ok("check_skills_installed", kGlobal).dump(),
            OrderedJson({{"installed", false}, {"skill_count", 0}, {"location", skills().string()}}).dump());
  // Uninstalling what is not there succeeds with null, while the deletion of a named skill below
  // reports the missing folder as an error.
  EXPECT_EQ(t.ok("uninstall_scientific_skills", kGlobal), nullptr);
  EXPECT_EQ(t.error("delete_installed_skill", Json{{"skillFolder", "x"}}), kNoGlobalSkillsDir);
  // None of the calls above may create the folder as a side effect. Only the import at the end of
  // this test does.
  EXPECT_FALSE(fs::exists(skills()));
  // Straight to the repositories: four tries, the last one's error reported.
  const std::string error = content("nowhere");
  // The error text carries the full address, so the host's base has to be put in front. The
  // recorded targets below lack it.
  const std::string legacy = host.base() + kRawLegacy + "/nowhere/skill.md";
  EXPECT_EQ(error, "error: Skill 'nowhere' not found. Last error: " + legacy + ": HTTP 404 Not Found");
  // The current repository comes before the legacy one, and within each the upper-case file name
  // comes before the lower-case one.
  EXPECT_EQ(requested(), (std::vector<std::string>{std::string(kRawCurrent) + "/nowhere/SKILL.md",
                                                   std::string(kRawCurrent) + "/nowhere/skill.md",
                                                   std::string(kRawLegacy) + "/nowhere/SKILL.md",
                                                   std::string(kRawLegacy) + "/nowhere/skill.md"}));
  EXPECT_EQ(host.requests()[0].headers.at("user-agent"), "Scrivora skills viewer");
  // Import makes the folder with its parents.
  write_skill(t.sandbox.path("pick/tool"), "Tool");
  EXPECT_EQ(t.ok("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("pick").string()}}).size(), 1u);
  EXPECT_TRUE(fs::exists(skills() / "tool" / "SKILL.md"));
}

TEST_F(ManageTest, ListingAndCountingAndTheKeysOfTheirRecords) {
  write_skill(skills() / "protein-design", "Protein Design", "Designs proteins.");
  // The byte FF cannot occur in UTF-8, so this skill yields no record. It still counts as a skill
  // folder, which is why the list below has one entry while skill_count is 2.
  t.sandbox.write_file("home/.agents/skills/broken/SKILL.md", "# Broken \xFF");
  const OrderedJson list = t.ok("list_installed_skills", kGlobal);
  ASSERT_EQ(list.size(), 1u);
  // The id repeats the folder name, and the domain is its part before the first hyphen:
  // "protein-design" gives "protein".
  EXPECT_EQ(list[0].dump(), R"({"id":"protein-design","name":"Protein Design","domain":"protein","description":"Designs proteins.","folder":"protein-design"})");
  EXPECT_EQ(t.ok("check_skills_installed", kGlobal).dump(),
            OrderedJson({{"installed", true}, {"skill_count", 2}, {"location", skills().string()}}).dump());
  // A project path selects that project's own folder.
  write_skill(t.sandbox.path("paper/.agents/skills/local"), "Local");
  // The global skill written above must not show up here, since the two folders are not merged.
  EXPECT_EQ(listed(Json{{"projectPath", t.sandbox.path("paper").string()}}), (std::vector<std::string>{"local"}));
}

TEST_F(ManageTest, ContentIsReadLocallyFirst) {
  write_skill(skills() / "group" / "deep" / "nested", "Nested");
  write_skill(skills() / "direct", "Global direct");
  write_skill(t.sandbox.path("paper/.agents/skills/direct"), "Project direct");
  // The bare folder name is enough to find a skill two levels down, below group/deep.
  EXPECT_EQ(content("nested"), skill_md("Nested"));
  EXPECT_EQ(content("direct"), skill_md("Global direct"));
  // Both places hold a folder called "direct", so the text returned tells which one was read.
  EXPECT_EQ(content("direct", t.sandbox.path("paper").string()), skill_md("Project direct"));
  // A local file that cannot be read is an error, never replaced by the remote one.
  t.sandbox.write_file("home/.agents/skills/bad/SKILL.md", "\xFF\xFE");
  EXPECT_EQ(content("bad"), "error: Failed to read SKILL.md: stream did not contain valid UTF-8");
  // Covers the failed read as well as the three hits: none of them may reach the network.
  EXPECT_EQ(host.request_count(), 0u);
}

TEST_F(ManageTest, ContentFromTheRepositoriesInOrder) {
  host.route(std::string(kRawLegacy) + "/only-legacy/skill.md", Reply{200, "# Legacy lower"});
  // The route holds the encoded form while the argument below has a plain space, so the name must
  // be percent-encoded on its way into the request.
  host.route(std::string(kRawCurrent) + "/my%20skill/SKILL.md", Reply{200, "# Spaced"});
  EXPECT_EQ(content("only-legacy"), "# Legacy lower");
  // The legacy lower-case file is the last of the four candidates, so reaching it costs three
  // misses and one hit.
  EXPECT_EQ(host.request_count(), 4u);
  EXPECT_EQ(content("my skill"), "# Spaced");
}

TEST_F(ManageTest, ContentRefusesAnythingButOnePlainName) {
  // This file lies beside the skills folder, where "../secret" would lead if the name were simply
  // joined to the path. The refusal must therefore come from the name and not from a missing file.
  t.sandbox.write_file("home/.agents/secret/SKILL.md", "# Outside the skills folder");
  for (const char* name : {"../secret", "a/b", "", ".", "..", "/etc"})
    EXPECT_EQ(content(name), "error: " + std::string(kSkillFolderNotPlainName)) << name;
  // The name is refused before the remote lookup too, so none of these strings ends up in a
  // request.
  EXPECT_EQ(host.request_count(), 0u);
}

TEST_F(ManageTest, ImportingTheInstalledFolderItselfCopiesNothing) {
  write_skill(skills() / "inplace", "In Place");
  // The inode number identifies the file itself. A copy put in place of the original would have
  // the same text but normally another inode, so comparing contents could not tell the two apart.
  struct stat before;
  ::stat((skills() / "inplace" / "SKILL.md").c_str(), &before);
  // The source is a skill folder itself and not a parent of skills. It still gives one record,
  // although nothing has to be copied.
  const OrderedJson records = t.ok("import_skill_from_folder", Json{{"sourcePath", (skills() / "inplace").string()}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "In Place");
  struct stat after;
  ::stat((skills() / "inplace" / "SKILL.md").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ManageTest, ImportSanitisesNamesAndKeepsProcessingOrder) {
  // The folders are created in the order b, a, c, so the expected order a, b, c must come from
  // sorting the paths and not from creation.
  write_skill(t.sandbox.path("pick/b/Gene Tools.x"), "Gene Tools");
  write_skill(t.sandbox.path("pick/a/Data"), "Data first");
  // "Data" and "data" both become the folder name "data", so this skill collides with the one
  // before it.
  write_skill(t.sandbox.path("pick/c/data"), "Data second");
  const OrderedJson records = t.ok("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("pick").string()}});
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r["folder"].get<std::string>() + ":" + r["name"].get<std::string>());
  // Three sources give three records even though two share a folder. The first "data" record still
  // carries the title of its own source, not that of the later skill which replaced it.
  EXPECT_EQ(order, (std::vector<std::string>{"data:Data first", "gene-tools-x:Gene Tools", "data:Data second"}));
  // On a collision the skill processed last wins, so c/data replaces a/Data and the listing below
  // has two folders instead of three.
  EXPECT_EQ(read_file(skills() / "data" / "SKILL.md"), skill_md("Data second"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"data", "gene-tools-x"}));
}

TEST_F(ManageTest, ImportErrors) {
  t.sandbox.write_file("file.txt", "x");
  EXPECT_EQ(t.error("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("file.txt").string()}}), kNotAFolder);
  EXPECT_EQ(t.error("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("missing").string()}}), kNotAFolder);
  // The folder exists but has no SKILL.md at any depth, which is a different error from a path
  // that is no folder.
  t.sandbox.make_dir("empty/sub");
  EXPECT_EQ(t.error("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("empty").string()}}), kNoSkillsInFolder);
  // An invalid name fails before anything of the import is written.
  write_skill(t.sandbox.path("dots/a-ok"), "Fine");
  // The name "..." has nothing left after sanitising. The valid a-ok sorts before b, so an import
  // that installed skills one by one would already have written it when this name fails.
  write_skill(t.sandbox.path("dots/b/..."), "Dots");
  EXPECT_EQ(t.error("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("dots").string()}}), kInvalidSkillName);
  EXPECT_TRUE(listed().empty());
  // fs::is_empty throws for a missing path, so this also requires that the skills folder exists
  // after the failed import.
  EXPECT_TRUE(fs::is_empty(t.home() / ".agents" / "skills"));
  // The single entry is the skills folder itself. A staging folder left beside it would make this
  // 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home() / ".agents"), fs::directory_iterator()), 1);
}

// The import used to remove an installed skill before copying its
// replacement; a failed copy now leaves the installed one as it was.
TEST_F(ManageTest, AFailedImportKeepsTheInstalledSkill) {
  write_skill(skills() / "tool", "Installed tool");
  // The folder name matches the installed skill, so this import would replace it, but the invalid
  // byte makes its description unreadable.
  t.sandbox.write_file("pick/tool/SKILL.md", "# Broken \xFF");
  EXPECT_EQ(t.error("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("pick").string()}}),
            kUnreadableImported);
  EXPECT_EQ(read_file(skills() / "tool" / "SKILL.md"), skill_md("Installed tool"));
  // Staging folders sit beside the skills folder, so a count of 1 shows that the failed import
  // cleaned up its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home() / ".agents"), fs::directory_iterator()), 1);
}

TEST_F(ManageTest, ImportFollowsLinksOnlyWithinTheChosenFolderAndNeverRoundACycle) {
  write_skill(t.sandbox.path("pick/tool"), "Tool");
  t.sandbox.write_file("pick/shared/data.csv", "1,2");
  t.sandbox.write_file("secret/key", "private");
  const fs::path tool = t.sandbox.path("pick/tool");
  // These first two links point to places inside the chosen folder, so their contents are copied
  // as ordinary files and folders.
  fs::create_symlink(t.sandbox.path("pick/shared/data.csv"), tool / "data.csv");
  fs::create_directory_symlink(t.sandbox.path("pick/shared"), tool / "shared");
  // The secret folder lies beside pick and not below it, so this link and the next lead out of the
  // chosen folder and must be left out.
  fs::create_symlink(t.sandbox.path("secret/key"), tool / "key");
  fs::create_directory_symlink(t.sandbox.path("secret"), tool / "secret");
  // The link points at the folder that contains it. Following it without a check for cycles would
  // descend through loop/loop/loop without end.
  fs::create_directory_symlink(tool, tool / "loop");
  fs::create_directory_symlink("/", tool / "root");
  // Opening a pipe for reading normally blocks until a writer appears, so the copy has to skip it
  // by its type. Otherwise the import would hang here.
  ASSERT_EQ(::mkfifo((tool / "pipe").c_str(), 0600), 0);

  ASSERT_EQ(t.ok("import_skill_from_folder", Json{{"sourcePath", t.sandbox.path("pick").string()}}).size(), 1u);
  std::vector<std::string> copied;
  // This iterator lists links to folders but does not enter them by default, so a copied link
  // would be seen and reported by the check in the loop.
  for (auto it = fs::recursive_directory_iterator(skills() / "tool"); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_FALSE(it->is_symlink()) << it->path();
    copied.push_back(it->path().lexically_relative(skills() / "tool").string());
  }
  std::sort(copied.begin(), copied.end());
  // data.csv turns up twice, once through the file link and once through the folder link. The
  // entries key, secret, loop, root and pipe are missing.
  EXPECT_EQ(copied, (std::vector<std::string>{"SKILL.md", "data.csv", "shared", "shared/data.csv"}));
}

TEST_F(ManageTest, DeleteByFolderName) {
  write_skill(skills() / "group" / "nested", "Nested");
  write_skill(skills() / " spaced", "Odd name");
  // White space alone counts as empty, but the next check shows that other names are compared
  // untrimmed.
  EXPECT_EQ(t.error("delete_installed_skill", Json{{"skillFolder", "  "}}), kEmptySkillFolder);
  // The name is matched exactly and quoted with its spaces. Trimming it would delete "nested" here
  // and would put the folder " spaced" below out of reach.
  EXPECT_EQ(t.error("delete_installed_skill", Json{{"skillFolder", " nested "}}), "Skill ' nested ' is not installed");
  EXPECT_EQ(t.ok("delete_installed_skill", Json{{"skillFolder", "nested"}}), nullptr);
  EXPECT_FALSE(fs::exists(skills() / "group" / "nested"));
  EXPECT_EQ(t.ok("delete_installed_skill", Json{{"skillFolder", " spaced"}}), nullptr);
  EXPECT_TRUE(listed().empty());
}

TEST_F(ManageTest, DeleteRefusesALinkLeadingOut) {
  write_skill(t.sandbox.path("outside/evil"), "Not yours");
  fs::create_directories(skills());
  // The link sits in the skills folder under a plain name, so checking the name alone would let it
  // through. Deletion must not act on the folder it points to.
  fs::create_directory_symlink(t.sandbox.path("outside/evil"), skills() / "evil");
  EXPECT_EQ(t.error("delete_installed_skill", Json{{"skillFolder", "evil"}}), "Skill 'evil' is not installed");
  EXPECT_TRUE(fs::exists(t.sandbox.path("outside/evil/SKILL.md")));
}

TEST_F(ManageTest, DeletingTheSkillsFolderThatIsItsOwnSkill) {
  // SKILL.md goes straight into the skills folder, which makes the root itself the one skill,
  // known by its own folder name "skills". Deleting that skill therefore removes the whole folder.
  write_skill(skills(), "Whole folder");
  EXPECT_EQ(t.ok("delete_installed_skill", Json{{"skillFolder", "skills"}}), nullptr);
  EXPECT_FALSE(fs::exists(skills()));
}

TEST_F(ManageTest, UninstallRemovesALinkedFolderAsALink) {
  write_skill(t.sandbox.path("real/skills/a"), "A");
  fs::create_directories(t.home() / ".agents");
  fs::create_directory_symlink(t.sandbox.path("real/skills"), skills());
  // A link is followed when it is the skills folder itself, unlike a link to a single skill inside
  // it.
  EXPECT_EQ(listed(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(t.ok("uninstall_scientific_skills", kGlobal), nullptr);
  // symlink_status looks at the link without following it, so a dangling link left behind would be
  // noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills())));
  EXPECT_TRUE(fs::exists(t.sandbox.path("real/skills/a/SKILL.md")));
}

// What a crash between two renames left: the listing restores an orphan
// backup, drops the other leftovers and never counts anything twice.
TEST_F(ManageTest, ListingSettlesLeftoversOfACrash) {
  const std::string id1 = new_transient_id(), id2 = new_transient_id(), id3 = new_transient_id();
  // There is no folder named "orphan", so this backup is the last copy of that skill and has to be
  // put back under its name.
  write_skill(skills() / (".orphan-backup-" + id1), "Orphan");
  write_skill(skills() / "kept", "Kept new");
  // The folder "kept" exists, so its backup is outdated. Restoring it would overwrite the newer
  // text, which the content check below rules out.
  write_skill(skills() / (".kept-backup-" + id2), "Kept old");
  write_skill(t.home() / ".agents" / (".skills-installing-" + id3) / "half", "Half");
  // This is the first command to meet the leftovers. Its count of 2, kept and orphan, already
  // includes the restored skill but neither the old copy nor the half-finished one.
  EXPECT_EQ(t.ok("check_skills_installed", kGlobal)["skill_count"], 2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"kept", "orphan"}));
  EXPECT_EQ(read_file(skills() / "orphan" / "SKILL.md"), skill_md("Orphan"));
  EXPECT_EQ(read_file(skills() / "kept" / "SKILL.md"), skill_md("Kept new"));
  std::vector<std::string> agents;
  for (const auto& e : fs::directory_iterator(t.home() / ".agents")) agents.push_back(e.path().filename().string());
  // The staging folder beside the skills folder is gone as well, together with the unfinished
  // skill in it.
  EXPECT_EQ(agents, (std::vector<std::string>{"skills"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(skills())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "orphan"}));
}

// Changes to the skills folder run one at a time; a listing never waits for
// one, and leaves a running change's backups alone.
TEST_F(ManageTest, ChangesWaitForEachOtherListingsDoNot) {
  write_skill(skills() / "a", "A");
  const std::string id = new_transient_id();
  // With no folder "b" present, this looks just like the orphan of a crash. What tells them apart
  // is the lock held below, so a listing must not restore or drop a backup while a change is
  // running.
  write_skill(skills() / (".b-backup-" + id), "In flight");
  auto& folders = t.backend.state<SkillsState>().folders;
  folders.lock();  // as an install's copy phase holds it
  // launch::async forces a separate thread. With the default policy the call could be deferred,
  // and wait_for would then report deferred instead of timeout.
  auto deletion = std::async(std::launch::async, [&] { return t.invoke("delete_installed_skill", Json{{"skillFolder", "a"}}); });
  EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(fs::exists(skills() / (".b-backup-" + id))) << "a running change's backup is not an orphan";
  // The lock must be released before get(), which blocks until the deletion has finished.
  folders.unlock();
  EXPECT_TRUE(deletion.get().ok);
  EXPECT_FALSE(fs::exists(skills() / "a"));
}

TEST_F(ManageTest, ArgumentsAreCheckedBeforeAnyWork) {
  EXPECT_EQ(t.error("get_skill_content", Json{{"projectPath", nullptr}}),
            "invalid args `skillFolder` for command `get_skill_content`: command get_skill_content missing required key skillFolder");
  EXPECT_TRUE(t.error("list_installed_skills", Json{{"projectPath", 3}}).starts_with("invalid args `projectPath`"));
  // Leaving out projectPath is accepted and acts like null, while a value of the wrong type, as
  // above, is refused.
  EXPECT_EQ(t.ok("list_installed_skills", Json::object()), OrderedJson::array());
}

}  // namespace
}  // namespace lumora::skills::testing
