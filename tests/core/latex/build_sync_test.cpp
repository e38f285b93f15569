// The build folder's full copy and incremental synchronisation.
#include "core/latex/build_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;

// Sets only the modification time; UTIME_OMIT leaves the access time alone. Call it after writing
// the file, because a write sets the time anew. A failed assertion here returns from this helper
// only, not from the test that called it.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BuildFolderCopy, SkipsDotFoldersAndKeepsModesAndTimes) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  const fs::path build = project / ".lumora/build";
  sandbox.write_file("project/.git/config", "x");
  sandbox.write_file("project/.latexmkrc", "rc");
  sandbox.write_file("project/figures/a.txt", "figure");
  sandbox.write_file("project/node_modules/pkg/index.js", "js");
  sandbox.write_file("project/notes.aux", "aux");
  const fs::path script = sandbox.write_file("project/run.sh", "#!/bin/sh\n");
  // Owner all is 0700 and group read is 0040, so the copy must show 0740. The execute bits would
  // be missing from a file merely created anew.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read);
  // The nanosecond part is not zero, so a copy that kept whole seconds only would be caught.
  set_mtime(script, 1'000'000'000, 123'456'789);

  ASSERT_TRUE(copy_dir_recursive(project, build).ok());
  EXPECT_FALSE(fs::exists(build / ".git"));
  // Only folders are skipped for a leading dot; a dot file such as this one is copied.
  EXPECT_EQ(read_file(build / ".latexmkrc"), "rc");
  EXPECT_EQ(read_file(build / "figures/a.txt"), "figure");
  // The full copy also takes node_modules and generated files such as notes.aux, which the
  // incremental sync leaves out.
  EXPECT_EQ(read_file(build / "node_modules/pkg/index.js"), "js");
  EXPECT_EQ(read_file(build / "notes.aux"), "aux");
  struct stat st;
  ASSERT_EQ(::stat((build / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0740u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  // The build folder itself lies under a dot-folder and is never copied into itself.
  EXPECT_FALSE(fs::exists(build / ".lumora"));
}

// Each source starts as v1 in both folders and becomes v2 in the project only, so the text found
// in the build folder afterwards tells whether the sync copied that file.
TEST(BuildFolderSync, CopiesOnlyWhatChanged) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  const fs::path build = project / ".lumora/build";
  const fs::path main = sandbox.write_file("project/main.tex", "one");
  sandbox.write_file("project/notes.aux", "aux v1");
  sandbox.write_file("project/paper.synctex.gz", "gz v1");
  sandbox.write_file("project/paper.AUX", "upper v1");
  sandbox.write_file("project/node_modules/m.js", "v1");
  sandbox.write_file("project/.latexmkrc", "rc v1");
  sandbox.write_file("project/gone.tex", "deleted later");
  ASSERT_TRUE(copy_dir_recursive(project, build).ok());

  sandbox.write_file("project/main.tex", "two");  // same length, new time below
  // "one" and "two" are both three bytes long, so the time is what marks the file as changed. It
  // is set after the write, which would otherwise replace it.
  set_mtime(main, 2'000'000'000, 0);
  sandbox.write_file("project/notes.aux", "aux v2");
  sandbox.write_file("project/paper.synctex.gz", "gz v2");
  sandbox.write_file("project/paper.AUX", "upper v2");
  sandbox.write_file("project/node_modules/m.js", "v2");
  sandbox.write_file("project/.latexmkrc", "rc v2");
  sandbox.write_file("project/dist/out.js", "dist");
  sandbox.write_file("project/build.out", "out file");  // extension "out" is generated
  fs::remove(project / "gone.tex");
  // Stands for output that the engine left in the build folder and that has no source in the
  // project; the sync must not remove it.
  sandbox.write_file("project/.lumora/build/main.log", "engine log");

  ASSERT_TRUE(sync_source_files(project, build).ok());
  EXPECT_EQ(read_file(build / "main.tex"), "two");
  EXPECT_EQ(read_file(build / "notes.aux"), "aux v1");
  EXPECT_EQ(read_file(build / "paper.synctex.gz"), "gz v1");
  // The generated extensions are matched by case: .aux is skipped, while .AUX counts as a source
  // and is copied.
  EXPECT_EQ(read_file(build / "paper.AUX"), "upper v2");
  // The first copy brought this file in, but the sync does not enter node_modules, so it stays at
  // v1.
  EXPECT_EQ(read_file(build / "node_modules/m.js"), "v1");
  EXPECT_EQ(read_file(build / ".latexmkrc"), "rc v2");
  EXPECT_FALSE(fs::exists(build / "dist"));
  EXPECT_FALSE(fs::exists(build / "build.out"));
  // The sync does not mirror deletions: a file removed from the project remains in the build
  // folder.
  EXPECT_EQ(read_file(build / "gone.tex"), "deleted later");
  EXPECT_EQ(read_file(build / "main.log"), "engine log");
}

TEST(BuildFolderSync, NanosecondChangeAloneCopiesAgain) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  const fs::path build = sandbox.path("build");
  const fs::path file = sandbox.write_file("project/a.tex", "aaaa");
  // The full copy keeps modification times, so both files start out at the same second and
  // nanosecond 1.
  set_mtime(file, 1'500'000'000, 1);
  ASSERT_TRUE(copy_dir_recursive(project, build).ok());
  // Same size and second; only the build copy's content differs, so a
  // copy is visible.
  sandbox.write_file("build/a.tex", "bbbb");
  // Writing "bbbb" gave the build file a new time. Setting it back makes size and time equal to
  // the source again, so the sync has no reason to copy.
  set_mtime(build / "a.tex", 1'500'000'000, 1);
  ASSERT_TRUE(sync_source_files(project, build).ok());
  EXPECT_EQ(read_file(build / "a.tex"), "bbbb");  // unchanged source: left alone
  // Moves the source from nanosecond 1 to 2 and nothing else. Comparing whole seconds would miss
  // this and leave "bbbb" in place.
  set_mtime(file, 1'500'000'000, 2);
  ASSERT_TRUE(sync_source_files(project, build).ok());
  EXPECT_EQ(read_file(build / "a.tex"), "aaaa");
}

TEST(BuildFolderSync, EmptyFilesAreWrittenEveryTime) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  const fs::path build = sandbox.path("build");
  sandbox.write_file("project/empty.tex", "");
  ASSERT_TRUE(copy_dir_recursive(project, build).ok());
  // The source has no bytes to write over these five, so the target has to be truncated for the
  // stale text to go.
  sandbox.write_file("build/empty.tex", "stale");
  ASSERT_TRUE(sync_source_files(project, build).ok());
  EXPECT_EQ(read_file(build / "empty.tex"), "");
}

TEST(BuildFolderSync, EntriesThatCannotBeCopiedAreSkippedNotFatal) {
  // One dangling link or unreadable file must not fail every compile.
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  sandbox.write_file("project/main.tex", "x");
  fs::create_symlink(sandbox.path("missing"), project / "broken.tex");
  ::testing::internal::CaptureStderr();
  Status copied = copy_dir_recursive(project, sandbox.path("copy"));
  // Capturing ends before the first assertion, because a failed ASSERT returns at once and would
  // leave stderr captured.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(copied.ok()) << copied.error();
  // The whole output is compared: one line for the broken link, with its path relative to the
  // project, and nothing for the file that was copied.
  EXPECT_EQ(logged, std::string(kSkippedLine) + "broken.tex: No such file or directory\n");
  EXPECT_EQ(read_file(sandbox.path("copy/main.tex")), "x");
  // symlink_status looks at the link itself. A plain exists would follow a copied dangling link,
  // find no target and report false, hiding the mistake.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.path("copy/broken.tex"))));
  sandbox.write_file("project/main.tex", "y");
  // The broken link is still in the project, so the sync meets it as well and must succeed while
  // updating the other file.
  Status synced = sync_source_files(project, sandbox.path("copy"));
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(read_file(sandbox.path("copy/main.tex")), "y");
}

TEST(BuildFolderSync, AnErrorThatStopsTheCopyNamesTheEntry) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  sandbox.write_file("project/chapters/one.tex", "x");
  // A folder where the copy of a file must go.
  sandbox.make_dir("build/chapters/one.tex");
  Status synced = sync_source_files(project, sandbox.path("build"));
  ASSERT_FALSE(synced.ok());
  // Unlike a source that cannot be read, a target that cannot be written ends the sync. The
  // message gives the path relative to the project, then the system's error text.
  EXPECT_EQ(synced.error(), "chapters/one.tex: Is a directory");
}

TEST(BuildFolderSync, TargetThatIsAFileFails) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  sandbox.write_file("project/main.tex", "x");
  const fs::path target = sandbox.write_file("occupied", "file");
  Status synced = sync_source_files(project, target);
  ASSERT_FALSE(synced.ok());
  // No entry is named here, since the trouble is the build folder itself and not a file within it.
  EXPECT_EQ(synced.error(), "Not a directory");
}

TEST(BuildFolderLinks, LinkedFoldersInsideAreCopiedLoopsAndOutsideAreNot) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  const fs::path build = project / ".lumora/build";
  sandbox.write_file("project/shared/figure.txt", "inside");
  sandbox.write_file("outside/secret.txt", "outside");
  fs::create_directory_symlink(project / "shared", project / "linked");
  // Following this link would go round without end: shared/loop/shared/loop and so on.
  fs::create_directory_symlink(project, project / "shared/loop");       // back to the root
  fs::create_directory_symlink(project / "shared", project / "shared/self");  // back to its own folder
  fs::create_directory_symlink(sandbox.path("outside"), project / "escape");
  // The root of the disk also contains the project, so this link leads both outside and back in.
  fs::create_directory_symlink("/", project / "disk");
  // Leads into the target through a name without a dot, so the rule that skips dot folders does
  // not cover it.
  fs::create_directory_symlink(build, project / "into-build");
  fs::create_symlink(project / "shared/figure.txt", project / "file-link.txt");

  // The first round is the full copy, the second a sync over its result; both have to treat links
  // alike.
  for (int round = 0; round < 2; ++round) {
    Status status = round == 0 ? copy_dir_recursive(project, build) : sync_source_files(project, build);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(build / "linked/figure.txt"), "inside");
    EXPECT_EQ(read_file(build / "shared/figure.txt"), "inside");
    EXPECT_EQ(read_file(build / "file-link.txt"), "inside");
    // Reading through a copied link would also give "inside", so the content check alone does not
    // show that a real file was written.
    EXPECT_FALSE(fs::is_symlink(build / "file-link.txt"));
    EXPECT_FALSE(fs::exists(build / "shared/loop"));
    EXPECT_FALSE(fs::exists(build / "shared/self"));
    EXPECT_FALSE(fs::exists(build / "escape"));
    EXPECT_FALSE(fs::exists(build / "disk"));
    EXPECT_FALSE(fs::exists(build / "into-build"));
  }
}

TEST(BuildFolderSpecialFiles, NamedPipesAreSkippedWithoutBlocking) {
  Sandbox sandbox;
  const fs::path project = sandbox.make_dir("project");
  sandbox.write_file("project/main.tex", "x");
  // An ordinary open of a pipe for reading waits for a writer, and none ever comes here, so trying
  // to copy one would hang the test.
  ASSERT_EQ(::mkfifo((project / "pipe.tex").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((project / "empty-looking").c_str(), 0666), 0);
  const fs::path build = sandbox.path("build");
  ASSERT_TRUE(copy_dir_recursive(project, build).ok());
  ASSERT_TRUE(sync_source_files(project, build).ok());
  EXPECT_EQ(read_file(build / "main.tex"), "x");
  EXPECT_FALSE(fs::exists(build / "pipe.tex"));
  // A pipe already standing in the build folder is not waited on either.
  ASSERT_EQ(::mkfifo((build / "blocked.tex").c_str(), 0666), 0);
  sandbox.write_file("project/blocked.tex", "content");
  Status synced = sync_source_files(project, build);
  EXPECT_FALSE(synced.ok());
}

}  // namespace
}  // namespace lumora::latex
