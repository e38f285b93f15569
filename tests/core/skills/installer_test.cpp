#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "core/skills/crash_points.h"
#include "core/skills/installer.h"
#include "core/skills/replace.h"
#include "core/skills/skill_folders.h"
#include "tests/core/skills/skills_fixture.h"

namespace lumora::skills::testing {
namespace {

using fakes::Reply;
using fakes::TarEntry;
using Clock = std::chrono::steady_clock;

// Everything in the folders an install touches, apart from the skills.
std::vector<std::string> leftovers_in(const fs::path& home, const fs::path& temp) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(home / ".agents", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename() != "skills") out.push_back(it->path().filename().string());
  for (fs::directory_iterator it(home / ".agents" / "skills", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".")) out.push_back(it->path().filename().string());
  for (fs::directory_iterator it(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

class InstallTest : public SkillsTest {
 protected:
  std::vector<std::string> leftovers() { return leftovers_in(t.home(), t.sandbox.path("temp")); }
  InstallOptions quick() {
    InstallOptions options;
    options.download.pause_step = std::chrono::milliseconds(10);
    return options;
  }
};

TEST_F(InstallTest, InstallsEverySkillReplacingSameNamesAndKeepingOthers) {
  write_skill(skills() / "foo", "Old Foo");
  std::ofstream(skills() / "foo" / "stale.txt") << "only in the old copy";
  write_skill(skills() / "mine", "Mine");
  serve_everywhere(fakes::skills_repo_tar_gz(
      "scientific-agent-skills-main", {{"foo", skill_md("New Foo")}, {"alpha", skill_md("Alpha")}, {"beta", skill_md("Beta")}},
      {{"scripts/run.py", "print('hi')\n"}}));

  const OrderedJson result = t.ok("install_scientific_skills_global");
  const std::string target = skills().string();
  EXPECT_EQ(result.dump(), OrderedJson({{"success", true},
                                        {"skills_installed", 3},
                                        {"target_dir", target},
                                        {"message", "Successfully installed 3 skills to " + target}})
                               .dump());
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Target directory: " + target, "Checking directory permissions...", "Directory permissions OK",
                         "Downloading skills...", "Using system proxy settings when available",
                         "Download attempt 1/3 (GitHub archive)", "Downloading from GitHub archive...",
                         "Download progress 100%", "Download complete", "Copying skills...", "Copied 3 skills",
                         "Cleanup complete"}));
  EXPECT_EQ(read_file(skills() / "foo" / "SKILL.md"), skill_md("New Foo"));
  EXPECT_FALSE(fs::exists(skills() / "foo" / "stale.txt")) << "a replaced skill is the new copy, not a merge";
  EXPECT_EQ(read_file(skills() / "alpha" / "scripts/run.py"), "print('hi')\n");
  EXPECT_EQ(read_file(skills() / "mine" / "SKILL.md"), skill_md("Mine"));
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(InstallTest, ASkillsFolderThatCannotBeMadeAsksTheHostsRepair) {
  // ~/.agents is a file: plain creation fails, so the preparer is asked.
  t.sandbox.write_file("home/.agents", "not a folder");
  std::vector<std::pair<fs::path, fs::path>> asked;
  lumora::testing::EventLog log;
  auto backend =
      Backend::open(BackendConfig{t.sandbox.path("second-data"), t.home(), t.sandbox.path("temp")}, log.sink());
  ASSERT_TRUE(backend.ok());
  backend->add_hook("host", DirectoryPreparer{[&](const fs::path& dir, const fs::path& root) -> Status {
                      asked.emplace_back(dir, root);
                      return fail("Failed to create " + dir.string() + ": Request dismissed");
                    }});
  auto result = install_skills_with_timeout(OperationContext{*backend, log.sink()}, skills());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to create " + skills().string() + ": Request dismissed");
  EXPECT_EQ(asked, (std::vector<std::pair<fs::path, fs::path>>{{skills(), t.home() / ".agents"}}));
  const auto logged = log_lines(log);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged.back(), "Permission error: Failed to create " + skills().string() + ": Request dismissed");
  EXPECT_EQ(host.request_count(), 0u);
  backend->shutdown();
}

TEST_F(InstallTest, ARepositoryWithoutSkillsFailsTheCopyAndCleansUp) {
  serve_everywhere(fakes::make_tar_gz({{TarEntry::Type::file, "repo/README.md", "no skills"}}));
  auto result = install_skills_with_timeout(ctx(), skills());
  ASSERT_FALSE(result.ok());
  const std::string expected_prefix = "skills directory not found in downloaded repo at ";
  EXPECT_TRUE(result.error().starts_with(expected_prefix)) << result.error();
  const auto logged = lines();
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2], "Copy failed: " + result.error());
  EXPECT_EQ(logged.back(), "Cleanup complete");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallTest, NoNetworkLogsTheDownloadFailureThenCleansUp) {
  auto result = install_skills_with_timeout(ctx(), skills(), quick());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to download skills after 3 attempts. Last error: ")) << result.error();
  const auto logged = lines();
  EXPECT_EQ(logged[logged.size() - 2], "Download failed: " + result.error());
  EXPECT_EQ(logged.back(), "Cleanup complete");
  EXPECT_EQ(host.request_count(), 9u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallTest, TheTimeLimitEndsAWaitingDownload) {
  write_skill(skills() / "keep", "Keep");
  Reply stalled{200, "never sent in time"};
  stalled.head_delay = std::chrono::seconds(20);
  serve_everywhere("");
  host.route(kArchivePath, stalled);
  InstallOptions options;
  options.limit = std::chrono::milliseconds(800);
  const auto start = Clock::now();
  auto result = install_skills_with_timeout(ctx(), skills(), options);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kInstallTimedOut);
  const auto logged = lines();
  EXPECT_EQ(logged.back(), kInstallTimedOut);
  EXPECT_EQ(logged[logged.size() - 2], "Downloading from GitHub archive...");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(read_file(skills() / "keep" / "SKILL.md"), skill_md("Keep"));
}

TEST_F(InstallTest, ShutdownDuringTheDownloadAnswersAtOnceAndLeavesTheTargetAlone) {
  write_skill(skills() / "keep", "Keep");
  Reply slow{200, std::string(4 << 20, 'x')};
  slow.chunk_size = 4096;
  slow.chunk_pause = std::chrono::milliseconds(20);
  serve_everywhere("");
  host.route(kArchivePath, slow);
  auto answer = std::async(std::launch::async, [&] { return t.invoke("install_scientific_skills_global"); });
  while (host.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = lines().size();
  const auto start = Clock::now();
  t.backend.shutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  const auto reply = answer.get();
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "Backend is shutting down");
  // At most the progress line that was being emitted; nothing about failing or cleaning.
  for (std::size_t i = before; i < lines().size(); ++i)
    EXPECT_TRUE(lines()[i].starts_with("Download progress")) << lines()[i];
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(read_file(skills() / "keep" / "SKILL.md"), skill_md("Keep"));
}

TEST_F(InstallTest, ASkillNameMetTwiceKeepsItsFirstFolder) {
  serve_everywhere(fakes::make_tar_gz({{TarEntry::Type::file, "r/skills/x/dup/SKILL.md", "# First"},
                                       {TarEntry::Type::file, "r/skills/x/dup/one.txt", "1"},
                                       {TarEntry::Type::file, "r/skills/y/dup/SKILL.md", "# Second"},
                                       {TarEntry::Type::file, "r/skills/y/dup/two.txt", "2"}}));
  auto result = install_skills_with_timeout(ctx(), skills());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->skills_installed, 1u);
  EXPECT_EQ(read_file(skills() / "dup" / "SKILL.md"), "# First");
  EXPECT_FALSE(fs::exists(skills() / "dup" / "two.txt"));
}

TEST_F(InstallTest, AHostileArchiveBringsNothingFromOutsideAndKeepsOldSkills) {
  write_skill(skills() / "old", "Old");
  t.sandbox.write_file("home/.ssh/id_rsa", "secret");
  serve_everywhere(fakes::make_tar_gz({
      {TarEntry::Type::file, "repo/skills/good/SKILL.md", "# Good"},
      {TarEntry::Type::symlink, "repo/skills/good/ssh", "", (t.home() / ".ssh").string()},
      {TarEntry::Type::symlink, "repo/skills/root", "", "/"},
      {TarEntry::Type::symlink, "repo/skills/old", "", (t.home() / ".ssh").string()},
      {TarEntry::Type::hardlink, "repo/skills/good/passwd", "", "/etc/passwd"},
      {TarEntry::Type::file, "../../../../home/evil.txt", "evil"},
      {TarEntry::Type::fifo, "repo/skills/good/pipe"},
  }));
  auto result = install_skills_with_timeout(ctx(), skills());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->skills_installed, 1u);
  std::vector<std::string> installed;
  for (auto it = fs::recursive_directory_iterator(skills()); it != fs::recursive_directory_iterator(); ++it)
    installed.push_back(it->path().lexically_relative(skills()).string());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::string>{"good", "good/SKILL.md", "old", "old/SKILL.md"}));
  EXPECT_EQ(read_file(skills() / "old" / "SKILL.md"), skill_md("Old"));
  EXPECT_FALSE(fs::exists(t.home() / "evil.txt"));
}

// Staging moves an unpacked skill when it can; whether moved or copied, what
// lands in the skills folder is folders and regular files alone.
TEST_F(InstallTest, StagingKeepsFoldersAndRegularFilesOnly) {
  const fs::path repo = t.sandbox.path("temp/repo");
  write_skill(repo / "skills" / "good", "Good");
  fs::create_directories(repo / "skills" / "good" / "refs");
  std::ofstream(repo / "skills" / "good" / "refs" / "data.txt") << "data";
  fs::create_directory_symlink(t.home(), repo / "skills" / "good" / "home");
  fs::create_symlink("/etc/passwd", repo / "skills" / "good" / "refs" / "passwd");
  ASSERT_EQ(::mkfifo((repo / "skills" / "good" / "pipe").c_str(), 0600), 0);

  auto copied = copy_skills(repo, skills());
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(*copied, 1u);
  std::vector<std::string> installed;
  for (auto it = fs::recursive_directory_iterator(skills()); it != fs::recursive_directory_iterator(); ++it)
    installed.push_back(it->path().lexically_relative(skills()).string());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::string>{"good", "good/SKILL.md", "good/refs", "good/refs/data.txt"}));
  EXPECT_EQ(read_file(skills() / "good" / "refs" / "data.txt"), "data");
}

// A replacement that fails after the old folder went to its backup puts the
// backup back, and the skills after it are not touched.
const fs::path* fault_agents = nullptr;
void vanish_staged_b(std::string_view point) {
  if (point != "backup-made b" || !fault_agents) return;
  for (const auto& e : fs::directory_iterator(*fault_agents))
    if (e.path().filename().string().starts_with(".skills-installing-")) fs::remove_all(e.path() / "b");
}

TEST_F(InstallTest, AFailedReplacementRestoresTheOldFolder) {
  for (const char* name : {"a", "b", "c"}) write_skill(skills() / name, std::string("Old ") + name);
  serve_everywhere(fakes::skills_repo_tar_gz(
      "r", {{"a", skill_md("New a")}, {"b", skill_md("New b")}, {"c", skill_md("New c")}}));
  // The staged copy of b vanishes between the two renames: its install fails.
  const fs::path agents = t.home() / ".agents";
  fault_agents = &agents;
  allow_exchange(false);
  set_crash_hook(&vanish_staged_b);
  auto result = install_skills_with_timeout(ctx(), skills());
  set_crash_hook(nullptr);
  allow_exchange(true);
  fault_agents = nullptr;
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to replace " + (skills() / "b").string() +
                                         " with staged skill b: Failed to install " + (skills() / "b").string() + ": "))
      << result.error();
  EXPECT_EQ(read_file(skills() / "a" / "SKILL.md"), skill_md("New a"));
  EXPECT_EQ(read_file(skills() / "b" / "SKILL.md"), skill_md("Old b"));
  EXPECT_EQ(read_file(skills() / "c" / "SKILL.md"), skill_md("Old c"));
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(InstallTest, InstallsRunOneAtATime) {
  Reply slow{200, fakes::skills_repo_tar_gz("r", {{"a", skill_md("A")}})};
  slow.head_delay = std::chrono::milliseconds(300);
  for (const char* path : {kArchivePath, kCodeloadPath, kLegacyPath}) host.route(path, slow);
  auto first = std::async(std::launch::async, [&] { return t.invoke("install_scientific_skills_global"); });
  auto second = std::async(std::launch::async, [&] { return t.invoke("install_scientific_skills_global"); });
  ASSERT_TRUE(first.get().ok);
  ASSERT_TRUE(second.get().ok);
  // Two whole transcripts, one after the other: never interleaved.
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 24u);
  EXPECT_EQ(logged[11], "Cleanup complete");
  EXPECT_TRUE(logged[12].starts_with("Target directory: "));
  EXPECT_EQ(logged[23], "Cleanup complete");
}

}  // namespace
}  // namespace lumora::skills::testing
