// Crash points as data: a child runs an install or an import and is killed
// at each named point; a backend restarted on the same folders must list
// every skill either old or new, with no leftovers and nothing counted twice.
#include <gtest/gtest.h>

#include <csignal>

#include "core/process/process.h"
#include "tests/core/skills/skills_fixture.h"

namespace lumora::skills::testing {
namespace {

enum class Op { install, import };

struct Crash {
  const char* point;
  bool through_backup;  // only where the swap is two renames
  // What each skill must hold after the restart: 'o' old, 'n' new, '-' absent.
  const char* expect;   // for a, b, c
};

// Letters turn from old to new one skill at a time. After "staged" nothing has been swapped, so
// "oo-"; after "swapped a" it is "no-". "backup-made a" falls between the two renames, and the
// restart must bring the old copy back: "oo-". Skill c has no old copy, so it has no backup or
// removal step and stays '-' until "swapped c".
const Crash kCrashes[] = {
    {"staged", false, "oo-"},
    {"swapped a", false, "no-"},
    {"old-removed a", false, "no-"},
    {"swapped b", false, "nn-"},
    {"old-removed b", false, "nn-"},
    {"swapped c", false, "nnn"},
    {"staged", true, "oo-"},
    {"backup-made a", true, "oo-"},
    {"swapped a", true, "no-"},
    {"old-removed a", true, "no-"},
    {"backup-made b", true, "no-"},
    {"swapped b", true, "nn-"},
    {"swapped c", true, "nnn"},
};

// Serves one archive at all three download paths, so an install succeeds at its first source and
// reaches the crash point.
class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    clear_proxy_variables();
    const std::string repo = fakes::skills_repo_tar_gz(
        "r", {{"a", skill_md("New a")}, {"b", skill_md("New b")}, {"c", skill_md("New c")}});
    for (const char* path : {kArchivePath, kCodeloadPath, kLegacyPath}) host.route(path, fakes::Reply{200, repo});
  }

  // Runs one case in folders of its own; returns the skills' states as "abc" letters.
  void run(Op op, const Crash& crash) {
    SCOPED_TRACE(std::string(op == Op::install ? "install" : "import") + " killed at \"" + crash.point + "\"" +
                 (crash.through_backup ? " (two renames)" : ""));
    lumora::testing::Sandbox box;
    const fs::path data = box.make_dir("data"), home = box.make_dir("home"), temp = box.make_dir("temp");
    point_settings_at(host, data);
    const fs::path skills = home / ".agents" / "skills";
    // a and b start out installed; c is left out to cover a skill that is new.
    for (const char* name : {"a", "b"}) {
      fs::create_directories(skills / name);
      std::ofstream(skills / name / "SKILL.md") << skill_md(std::string("Old ") + name);
      // Absent from the new copies, so finding it beside a new SKILL.md reveals a merge instead of
      // a replacement.
      std::ofstream(skills / name / "old-only.txt") << "old";
    }
    // The import source has the same texts as the archive, so one table of expected states serves
    // both operations.
    for (const char* name : {"a", "b", "c"}) {
      fs::create_directories(box.path("pick") / name);
      std::ofstream(box.path("pick") / name / "SKILL.md") << skill_md(std::string("New ") + name);
    }

    // A separate process is needed because SIGKILL can't be caught: no destructor or cleanup runs,
    // as in a real crash, and the test itself survives.
    process::RunOptions child;
    child.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/skills-crash-child", "--data", data.string(), "--home",
                  home.string(), "--temp", temp.string(), "--crash-at", crash.point};
    if (crash.through_backup) child.argv.push_back("--no-exchange");
    if (op == Op::install) {
      child.argv.push_back("install_scientific_skills_global");
    } else {
      child.argv.push_back("import_skill_from_folder");
      child.argv.push_back(Json{{"sourcePath", box.path("pick").string()}}.dump());
    }
    child.timeout = std::chrono::seconds(60);
    auto ran = process::run(child);
    ASSERT_TRUE(ran.ok()) << ran.error();
    // Also catches a crash point that was never reached: the child would then end normally and the
    // rest would prove nothing.
    ASSERT_EQ(ran->ending, process::Ending::signaled) << ran->out << ran->err;
    ASSERT_EQ(ran->signal, SIGKILL);

    // Restart on the same folders and look.
    auto backend = Backend::open(BackendConfig{data, home, temp}, EventSink::discard());
    ASSERT_TRUE(backend.ok());
    const auto table = core_commands(*backend);
    // Both commands run before the folders are examined, so the checks below see what a user has
    // after a restart and a listing.
    const auto status = dispatch::invoke(table, *backend, "check_skills_installed", Json{{"projectPath", nullptr}});
    const auto list = dispatch::invoke(table, *backend, "list_installed_skills", Json{{"projectPath", nullptr}});
    ASSERT_TRUE(status.ok && list.ok);

    std::string states;
    for (const char* name : {"a", "b", "c"}) {
      const fs::path md = skills / name / "SKILL.md";
      if (!fs::exists(md)) {
        states += '-';
        continue;
      }
      const std::string text = read_file(md);
      const bool old = text == skill_md(std::string("Old ") + name);
      // A copy is whole only if text and marker agree. The text "New a" with old-only.txt still
      // present makes both flags false and fails as a mix.
      const bool whole_old = old && fs::exists(skills / name / "old-only.txt");
      const bool whole_new = text == skill_md(std::string("New ") + name) && !fs::exists(skills / name / "old-only.txt");
      EXPECT_TRUE(whole_old || whole_new) << name << " is a mix of its old and new copy";
      states += old ? 'o' : 'n';
    }
    EXPECT_EQ(states, crash.expect);

    // No leftovers, nothing counted twice.
    std::vector<std::string> entries;
    // Directory iteration has no fixed order, hence the sorting before the comparison.
    for (const auto& e : fs::directory_iterator(skills)) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> folders;
    for (const auto& skill : list.value) folders.push_back(skill["folder"].get<std::string>());
    std::sort(folders.begin(), folders.end());
    // A leftover staging or backup folder would be an extra entry on disk, and a skill counted
    // twice an extra one in the list.
    EXPECT_EQ(entries, folders);
    EXPECT_EQ(status.value["skill_count"].get<std::size_t>(), folders.size());
    std::vector<std::string> agents;
    // Looks one level up as well, so that nothing is left beside the skills folder.
    for (const auto& e : fs::directory_iterator(home / ".agents")) agents.push_back(e.path().filename().string());
    EXPECT_EQ(agents, (std::vector<std::string>{"skills"}));
    backend->shutdown();
  }

  fakes::FakeCodeHost host;
};

TEST_F(CrashTest, InstallKilledAtEachPoint) {
  // A failed ASSERT inside run() leaves only that case, so the remaining crash points are still
  // tried.
  for (const Crash& crash : kCrashes) run(Op::install, crash);
}

TEST_F(CrashTest, ImportKilledAtEachPoint) {
  for (const Crash& crash : kCrashes) run(Op::import, crash);
}

}  // namespace
}  // namespace lumora::skills::testing
