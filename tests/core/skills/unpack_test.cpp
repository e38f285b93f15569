/*
 * Checks how a downloaded archive is unpacked into a workspace and which folder of the result
 * holds the skills. Most archives are built in memory from TarEntry lists, then handed to
 * unpack_tarball, which leaves the chosen top folder as repo/ in the workspace or returns an error
 * text. The tests cover the choice of that folder, refused names and entry types, and the limits
 * on bytes and entries. Real archives are also unpacked with tar and the two trees compared. The
 * last test covers find_skills_source, which looks for skills in a tree such as the one unpacking
 * leaves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/process/process.h"
#include "core/skills/unpack.h"
#include "tests/fakes/code_host/tarball.h"
#include "tests/support/sandbox.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;
using fakes::TarEntry;
using lumora::testing::read_file;
using lumora::testing::Sandbox;
using Type = TarEntry::Type;

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  // Errors go to ec, so a missing root gives an empty list instead of an exception. Links are
  // listed but not entered, and lexically_relative works on the text of the path, so a link
  // appears under its own name and not that of its target.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ArchiveEntryPath, Table) {
  // Empty and "." parts are dropped, and a name with nothing left is refused. A ".." part refuses
  // the whole name even where the path would stay inside, as in "a/../b", while "..a" is an
  // ordinary name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a/b", "a/b"},      {"./a//b/", "a/b"}, {"a/./b", "a/b"},   {"..a/b", "..a/b"},
      {"/etc/x", std::nullopt}, {"a/../b", std::nullopt}, {"..", std::nullopt}, {"../x", std::nullopt},
      {".", std::nullopt}, {"", std::nullopt},  {"./", std::nullopt}, {"a/..", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(archive_entry_path(name), expected) << name;
}

TEST(UnpackTarball, ChoosesTheRepositoryFolder) {
  struct Case {
    const char* label;
    std::vector<TarEntry> entries;
    std::string marker;  // a file that must be in repo/
  };
  // The second and third rows list their entries against name order, so picking the first folder
  // met in the archive would fail. In the second, b-second wins because it holds skills, although
  // a-first sorts before it.
  const Case cases[] = {
      {"one top folder with skills/",
       {{Type::folder, "only/"}, {Type::file, "only/skills/a/SKILL.md", "# A"}, {Type::file, "only/README", "r"}},
       "README"},
      {"of two, only the second in name order holds skills",
       {{Type::file, "b-second/skills/a/SKILL.md", "# A"}, {Type::file, "a-first/notes.txt", "n"},
        {Type::file, "b-second/mark", "m"}},
       "mark"},
      {"neither holds skills: the first",
       {{Type::file, "zz/z.txt", "z"}, {Type::file, "aa/a.txt", "a"}},
       "a.txt"},
      {"names of a leading ./ are taken from their folder",
       {{Type::file, "./repo/scientific-skills/x/SKILL.md", "# X"}},
       "scientific-skills/x/SKILL.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    ASSERT_TRUE(unpack_tarball(fakes::make_tar_gz(c.entries), box.root()).ok());
    EXPECT_TRUE(fs::exists(box.path("repo") / c.marker));
    // The intermediate folder repo-raw must be gone after a success, leaving repo as the result.
    EXPECT_FALSE(fs::exists(box.path("repo-raw")));
  }
}

TEST(UnpackTarball, FailuresNameTheirCause) {
  Sandbox box;
  // The archive itself is intact but holds just a file at the top, so there is no folder to become
  // repo/.
  auto files_only = unpack_tarball(fakes::make_tar_gz({{Type::file, "top.txt", "x"}}), box.root());
  ASSERT_FALSE(files_only.ok());
  EXPECT_EQ(files_only.error(), "Downloaded tarball did not contain a repository directory");

  auto damaged = unpack_tarball("this is not gzip", box.root());
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().starts_with("Failed to extract tarball: ")) << damaged.error();

  // Half of the compressed bytes end in the middle of the stream, so unpacking starts normally and
  // fails later. Such an archive must give an error and not a partial success.
  std::string archive = fakes::make_tar_gz({{Type::file, "r/skills/a/SKILL.md", std::string(100000, 'x')}});
  auto truncated = unpack_tarball(archive.substr(0, archive.size() / 2), box.root());
  ASSERT_FALSE(truncated.ok());
  EXPECT_TRUE(truncated.error().starts_with("Failed to extract tarball: ")) << truncated.error();
}

TEST(UnpackTarball, KeepsModesAndTimesOfFiles) {
  Sandbox box;
  TarEntry script{Type::file, "r/skills/a/run.sh", "#!/bin/sh\n"};
  script.mode = 0755;
  ASSERT_TRUE(unpack_tarball(fakes::make_tar_gz({{Type::file, "r/skills/a/SKILL.md", "# A"}, script}), box.root()).ok());
  struct stat st;
  ASSERT_EQ(::stat(box.path("repo/skills/a/run.sh").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The entry sets no time of its own, so the expected value is the one the tar helper writes. A
  // file stamped with the time of unpacking would not match.
  EXPECT_EQ(st.st_mtime, 1700000000);
}

// The hostile corpus: each archive holds one good skill and one entry that
// tries to write or reach outside the workspace. Nothing may appear outside,
// and no link, device or pipe may appear inside.
TEST(UnpackTarball, HostileArchivesWriteNothingOutsideTheWorkspace) {
  struct Case {
    const char* label;
    TarEntry hostile;
    // Some attempts need two steps, such as a link that leads out followed by a file written
    // through it.
    std::vector<TarEntry> follow_up;  // entries after the hostile one
  };
  Sandbox box;
  const fs::path outside = box.make_dir("outside");
  box.write_file("outside/keep.txt", "mine");
  const fs::path home = box.make_dir("home");
  box.write_file("home/.ssh/id_rsa", "secret");
  // The relative names are counted to reach the outside folder. From ws-0/repo-raw,
  // "../../outside" climbs to the sandbox root, and "repo/../../../outside" does the same from one
  // folder deeper.
  const Case cases[] = {
      {"a .. name", {Type::file, "../../outside/evil.txt", "evil"}, {}},
      {"a .. inside the name", {Type::file, "repo/../../../outside/evil.txt", "evil"}, {}},
      {"an absolute name", {Type::file, (outside / "abs.txt").string(), "evil"}, {}},
      {"a link to home", {Type::symlink, "repo/skills/good/home", "", home.string()}, {}},
      {"a file through a link",
       {Type::symlink, "repo/skills/escape", "", outside.string()},
       {{Type::file, "repo/skills/escape/pwned.txt", "evil"}}},
      {"a hard link to /etc/passwd", {Type::hardlink, "repo/skills/good/passwd", "", "/etc/passwd"}, {}},
      {"a pipe", {Type::fifo, "repo/skills/good/pipe"}, {}},
      {"a device", {Type::char_device, "repo/skills/good/null"}, {}},
      {"a link to /", {Type::symlink, "repo/skills/root", "", "/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pointer difference is the row's index, so rows get the separate workspaces ws-0, ws-1
    // and so on. The folders outside and home are shared by the rows.
    const fs::path workspace = box.make_dir(std::string("ws-") + std::to_string(&c - cases));
    // The good skill comes first and the unpacking must succeed, so a hostile entry is left out
    // without failing the whole archive.
    std::vector<TarEntry> entries{{Type::file, "repo/skills/good/SKILL.md", "# Good"}, c.hostile};
    entries.insert(entries.end(), c.follow_up.begin(), c.follow_up.end());
    auto unpacked = unpack_tarball(fakes::make_tar_gz(entries), workspace);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(tree(outside), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
    EXPECT_EQ(tree(home), (std::vector<std::string>{".ssh", ".ssh/id_rsa"}));
    EXPECT_TRUE(fs::exists(workspace / "repo/skills/good/SKILL.md"));
    for (const std::string& entry : tree(workspace)) {
      // symlink_status does not follow links. A plain status would report the target of a link,
      // and a link to a folder would pass as a folder.
      const auto status = fs::symlink_status(workspace / entry);
      EXPECT_TRUE(fs::is_directory(status) || fs::is_regular_file(status)) << entry;
      // A hard link looks like a regular file and would pass the type check above, so it has to be
      // caught by its name.
      EXPECT_EQ(entry.find("passwd"), std::string::npos) << entry;
      // Refused names are not written at all, not even inside.
      EXPECT_FALSE(entry.ends_with("evil.txt") || entry.ends_with("abs.txt")) << entry;
    }
  }
}

TEST(UnpackTarball, SizeAndEntryCaps) {
  Sandbox box;
  // A gzip bomb: a few hundred kilobytes on the wire, 4 GiB claimed.
  const std::string bomb = fakes::gzip_bomb(std::uint64_t(4) << 30, std::uint64_t(64) << 20);
  EXPECT_LT(bomb.size(), std::size_t(1) << 20);
  // Uses the default limits, whose 1073741824 bytes are 1 GiB, a quarter of what the archive
  // claims.
  auto exploded = unpack_tarball(bomb, box.root());
  ASSERT_FALSE(exploded.ok());
  EXPECT_EQ(exploded.error(), "Failed to extract tarball: the archive unpacks to more than 1073741824 bytes");
  // Holds if the file is missing or empty: no data of an entry declared too large may have been
  // written.
  EXPECT_FALSE(fs::exists(box.path("repo-raw/bomb/zeros")) && fs::file_size(box.path("repo-raw/bomb/zeros")) > 0);

  // The folder entry and 60 files make 61 entries, above the limit of 50 set below.
  std::vector<TarEntry> many{{Type::folder, "r/"}};
  for (int i = 0; i < 60; ++i) many.push_back({Type::file, "r/f" + std::to_string(i), "x"});
  UnpackLimits few;
  few.max_entries = 50;
  auto crowded = unpack_tarball(fakes::make_tar_gz(many), box.root(), few);
  ASSERT_FALSE(crowded.ok());
  EXPECT_EQ(crowded.error(), "Failed to extract tarball: the archive has more than 50 entries");

  // Sparse entries store a few bytes and unpack to their whole declared size
  // wherever the file system has no holes: the declared size counts.
  UnpackLimits mib;
  mib.max_bytes = 1 << 20;
  std::vector<TarEntry> sparse{{Type::file, "r/skills/a/SKILL.md", "# A"}};
  for (const char* name : {"r/one", "r/two", "r/three"}) {
    TarEntry hole{Type::file, name, "data"};
    // Each file declares 524288 bytes, so three come to 1572864 and exceed the limit of 1048576,
    // although the whole archive is smaller than 4096 bytes. A single one fits, as the last part
    // of this group shows.
    hole.sparse_size = 1 << 19;
    sparse.push_back(hole);
  }
  const std::string tiny = fakes::make_tar_gz(sparse);
  EXPECT_LT(tiny.size(), std::size_t(4096));
  auto holes = unpack_tarball(tiny, box.root(), mib);
  ASSERT_FALSE(holes.ok());
  EXPECT_EQ(holes.error(), "Failed to extract tarball: the archive unpacks to more than 1048576 bytes");
  // One sparse file within the limit unpacks whole, hole and all.
  auto one = unpack_tarball(fakes::make_tar_gz({sparse[0], sparse[1]}), box.root(), mib);
  ASSERT_TRUE(one.ok()) << one.error();
  // The size includes the hole, so the stored "data" at the front must be followed by the full
  // declared length.
  EXPECT_EQ(fs::file_size(box.path("repo/one")), std::uintmax_t(1) << 19);
  EXPECT_EQ(read_file(box.path("repo/one")).substr(0, 4), "data");

  UnpackLimits small;
  small.max_bytes = 100000;
  // The limit applies to the sum: two files make 80000 bytes and fit, and the third brings the
  // total to 120000, above 100000. No single file is too large.
  std::vector<TarEntry> big{{Type::file, "r/a", std::string(40000, 'a')}, {Type::file, "r/b", std::string(40000, 'b')},
                            {Type::file, "r/c", std::string(40000, 'c')}};
  auto heavy = unpack_tarball(fakes::make_tar_gz(big), box.root(), small);
  ASSERT_FALSE(heavy.ok());
  EXPECT_EQ(heavy.error(), "Failed to extract tarball: the archive unpacks to more than 100000 bytes");
}

// Real archives nobody here wrote, against `tar -xzf`: every folder and
// regular file comes out the same; links are the only thing left out.
void expect_same_as_tar(const fs::path& archive_file, const std::string& top) {
  SCOPED_TRACE(archive_file.string());
  Sandbox box;
  const fs::path by_tar = box.make_dir("tar");
  process::RunOptions untar;
  untar.argv = {"tar", "-xzf", archive_file.string(), "-C", by_tar.string()};
  auto ran = process::run(untar);
  // A fatal assertion in a helper function ends just the helper, so the calling test goes on to
  // its next statement.
  ASSERT_TRUE(ran.ok() && ran->success()) << (ran.ok() ? ran->err : ran.error());
  ASSERT_TRUE(unpack_tarball(read_file(archive_file), box.path("ws")).ok());
  const fs::path ours = box.path("ws/repo");
  std::size_t files = 0, links = 0;
  for (auto it = fs::recursive_directory_iterator(by_tar / top); it != fs::recursive_directory_iterator(); ++it) {
    // The archive's top folder is renamed to repo, so paths are compared relative to the top
    // folder on one side and to repo on the other.
    const fs::path mine = ours / it->path().lexically_relative(by_tar / top);
    const auto theirs = it->symlink_status();
    if (fs::is_symlink(theirs)) {
      ++links;
      // Looks for the link itself. A plain exists would follow it and miss a dangling one.
      EXPECT_FALSE(fs::exists(fs::symlink_status(mine))) << mine;
    } else if (fs::is_directory(theirs)) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(mine))) << mine;
    } else if (fs::is_regular_file(theirs)) {
      ++files;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(mine))) << mine;
      EXPECT_EQ(read_file(mine), read_file(it->path())) << mine;
    }
  }
  // The loop above finds what is missing or different on our side but not what is extra. Comparing
  // the totals, less the links that are left out, covers that.
  std::size_t ours_total = 0;
  for (auto it = fs::recursive_directory_iterator(ours); it != fs::recursive_directory_iterator(); ++it) ++ours_total;
  std::size_t theirs_total = 0;
  for (auto it = fs::recursive_directory_iterator(by_tar / top); it != fs::recursive_directory_iterator(); ++it)
    ++theirs_total;
  EXPECT_EQ(ours_total, theirs_total - links);
  // Guards against a comparison that passes because the archive had no regular files.
  EXPECT_GT(files, 0u);
}

TEST(UnpackTarball, RealArchivesComeOutAsTarUnpacksThem) {
  Sandbox box;
  // The code host makes its branch archives with `git archive`: this repository's own.
  process::RunOptions git;
  // Needs git and a source folder that is a repository with a commit. The archive is made from
  // HEAD, so uncommitted changes are not in it.
  git.argv = {"git", "-C", LUMORA_SOURCE_DIR, "archive", "--format=tar.gz", "--prefix=lumora-main/",
              "-o", box.path("lumora.tar.gz").string(), "HEAD"};
  auto made = process::run(git);
  ASSERT_TRUE(made.ok() && made->success()) << (made.ok() ? made->err : made.error());
  expect_same_as_tar(box.path("lumora.tar.gz"), "lumora-main");

  // A Debian package's test report: links among its folders.
  const fs::path report = "/usr/share/doc/openjdk-17-jre-headless/test-amd64/jtreport-hotspot.tar.gz";
  // An extra check that is skipped on machines without this file.
  if (fs::exists(report)) expect_same_as_tar(report, "jtreg-test-output");
}

TEST(FindSkillsSource, InOrderOfPreference) {
  Sandbox box;
  // r1 has skills in both usual places, which shows that skills/ is preferred to
  // scientific-skills/.
  box.write_file("r1/skills/a/SKILL.md", "# A");
  box.write_file("r1/scientific-skills/b/SKILL.md", "# B");
  box.write_file("r2/scientific-skills/b/SKILL.md", "# B");
  // A skills/ folder without a skill in it does not count, so r2 falls through to
  // scientific-skills/.
  box.write_file("r2/skills/readme.txt", "no skills here");
  // With neither of the usual folders, the repository's root is returned and not the folder
  // deeper/er that holds the skill.
  box.write_file("r3/deep/er/c/SKILL.md", "# C");
  box.write_file("elsewhere/pack/d/SKILL.md", "# D");
  box.make_dir("r4");
  // Searching from the root does not enter links, so here the linked folder itself has to be
  // returned as the source.
  fs::create_directory_symlink(box.path("elsewhere/pack"), box.path("r4/linked"));
  box.make_dir("r5/empty");
  EXPECT_EQ(find_skills_source(box.path("r1")), box.path("r1/skills"));
  EXPECT_EQ(find_skills_source(box.path("r2")), box.path("r2/scientific-skills"));
  EXPECT_EQ(find_skills_source(box.path("r3")), box.path("r3"));
  EXPECT_EQ(find_skills_source(box.path("r4")), box.path("r4/linked"));
  EXPECT_EQ(find_skills_source(box.path("r5")), std::nullopt);
}

}  // namespace
}  // namespace lumora::skills
