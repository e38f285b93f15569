// What a hostile or damaged project folder, a second owner or an unprivileged
// user must not get past: permission refusals, huge sparse files, trailing
// slashes, our own leftover temporary files, a root replaced after it was
// opened, and state files that are pipes, devices or far too large.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/projects/files.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/projects/root_identity.h"
#include "tests/support/project_fixture.h"
#include "tests/support/unprivileged.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::os_text;
using testing::ProjectFixture;
using testing::read_file;
using testing::sorted_names;

// The tests run as root, who may write anything: the refusals are checked in
// a child process switched to the user nobody.
TEST(ProjectWrite, AFileTheUserMayNotWriteIsRefusedAndLeftUntouched) {
  if (!testing::can_drop_to_nobody()) GTEST_SKIP() << "needs root to switch to nobody";
  ProjectFixture p;
  p.write("theirs.tex", "another owner's");  // root's, 0644: nobody may only read it
  p.write("readonly.tex", "made read-only");
  p.write("mine.tex", "nobody's own");
  ASSERT_EQ(::chown(p.path("readonly.tex").c_str(), testing::kNobody, testing::kNoGroup), 0);
  ASSERT_EQ(::chmod(p.path("readonly.tex").c_str(), 0444), 0);
  ASSERT_EQ(::chown(p.path("mine.tex").c_str(), testing::kNobody, testing::kNoGroup), 0);
  // The folder is nobody's to change: a rename there would succeed.
  ASSERT_EQ(::chown(p.root.c_str(), testing::kNobody, testing::kNoGroup), 0);
  testing::let_nobody_reach(p.root);
  testing::let_nobody_reach(p.t.sandbox.path("data"));
  ::chmod(p.t.sandbox.path("data/projects.json").c_str(), 0644);

  struct Case {
    const char* path;
    const char* before;
    int expected;  // 0: written; else this errno's text
  };
  const Case cases[] = {
      {"theirs.tex", "another owner's", EACCES},
      {"readonly.tex", "made read-only", EACCES},
      {"mine.tex", "nobody's own", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int status = testing::as_nobody([&] {
      auto written = project_write(p.t.backend, p.id, c.path, "replaced", revision(c.before));
      if (c.expected == 0) return written.ok() ? 0 : 1;
      return !written.ok() && written.error() == os_failure(c.expected).text ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(p.path(c.path)), c.expected == 0 ? "replaced" : c.before);
  }
  EXPECT_EQ(os_failure(EACCES).text, "Permission denied");
  EXPECT_EQ(sorted_names(p.root), (std::vector<std::string>{"mine.tex", "readonly.tex", "theirs.tex"}));
}

TEST(ProjectRead, AHugeSparseFileIsRefusedBeforeAnyByteIsRead) {
  ProjectFixture p;
  p.write("huge.bin", "");
  ASSERT_EQ(::truncate(p.path("huge.bin").c_str(), off_t(1) << 30), 0);  // 1 GB, nothing on disk
  auto read = project_read(p.t.backend, p.id, "huge.bin");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "huge.bin is too large to open (1024 MB; the limit is 256 MB)");
  EXPECT_EQ(read.error(), file_too_large("huge.bin", std::uint64_t(1) << 30));

  // At the limit it is still read, and travels as base64.
  ASSERT_EQ(::truncate(p.path("huge.bin").c_str(), 3), 0);
  auto small = project_read(p.t.backend, p.id, "huge.bin");
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(file_read_json(std::move(small).value())["bytesBase64"], "AAAA");
}

TEST(ProjectFiles, APathWithATrailingSlashIsRefused) {
  ProjectFixture p;
  p.write("a.tex", "a");
  EXPECT_EQ(project_write(p.t.backend, p.id, "new.tex/", "x", std::nullopt).error(), kFilePathEndsWithSlash);
  EXPECT_EQ(project_write(p.t.backend, p.id, "a.tex/", "x", revision("a")).error(), kFilePathEndsWithSlash);
  EXPECT_EQ(project_read(p.t.backend, p.id, "a.tex/").error(), kFilePathEndsWithSlash);
  EXPECT_EQ(read_file(p.path("a.tex")), "a");
  EXPECT_EQ(sorted_names(p.root), std::vector<std::string>{"a.tex"});
}

void age(const fs::path& path, std::chrono::seconds by) {
  const auto then = ::time(nullptr) - by.count();
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ProjectFiles, OurLeftoverTemporaryFilesAreNotListedAndStaleOnesGo) {
  ProjectFixture p;
  p.write("main.tex", "x");
  // Left by writers killed between writing and renaming.
  const std::string stale = "main.tex.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  const std::string young = "main.tex.7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp";
  const std::string users = "notes.tmp";  // not one of ours: an ordinary file
  p.write(stale, "half");
  p.write(young, "in progress");
  p.write(users, "mine");
  age(p.path(stale), std::chrono::hours(2));
  EXPECT_TRUE(is_temp_name(stale));
  EXPECT_FALSE(is_temp_name(users));
  EXPECT_FALSE(is_temp_name("main.tex.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp"));

  auto listed = project_list(p.t.backend, p.id);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> paths;
  for (const auto& file : listed->files) paths.push_back(file.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"main.tex", "notes.tmp"}));

  ASSERT_TRUE(project_write(p.t.backend, p.id, "other.tex", "y", std::nullopt).ok());
  EXPECT_EQ(sorted_names(p.root), (std::vector<std::string>{"main.tex", young, "notes.tmp", "other.tex"}));
}

TEST(ProjectRoot, ARootReplacedAfterItWasOpenedIsRefusedNotFollowed) {
  ProjectFixture p;
  p.write("main.tex", "mine");
  const fs::path elsewhere = p.t.sandbox.make_dir("elsewhere");
  p.t.sandbox.write_file("elsewhere/main.tex", "someone else's");
  ASSERT_TRUE(project_read(p.t.backend, p.id, "main.tex").ok());
  const std::string replaced = project_folder_replaced(p.root.native());

  // A link in its place, to a folder outside.
  fs::rename(p.root, p.t.sandbox.path("moved"));
  fs::create_directory_symlink(elsewhere, p.root);
  EXPECT_EQ(project_read(p.t.backend, p.id, "main.tex").error(), replaced);
  EXPECT_EQ(project_write(p.t.backend, p.id, "main.tex", "x", revision("someone else's")).error(), replaced);
  EXPECT_EQ(read_file(elsewhere / "main.tex"), "someone else's");

  // Another folder under the same name.
  fs::remove(p.root);
  fs::create_directory(p.root);
  p.write("main.tex", "new folder");
  EXPECT_EQ(project_read(p.t.backend, p.id, "main.tex").error(), replaced);
  // Opening the folder again takes it as it is now.
  ASSERT_TRUE(project_register(p.t.backend, p.root).ok());
  auto read = project_read(p.t.backend, p.id, "main.tex");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->bytes, "new folder");
}

TEST(ProjectRename, BlankNamesAndControlCharactersAreRefused) {
  ProjectFixture p;
  struct Case {
    std::string name;
    std::string_view error;
  };
  const Case cases[] = {
      {"", kInvalidDirectoryName},     {"   ", kBlankDirectoryName},         {"\t", kBlankDirectoryName},
      {"a\nb", kControlInDirectoryName}, {"a\rb", kControlInDirectoryName}, {std::string("a\0b", 3), kControlInDirectoryName},
      {"a/b", kInvalidDirectoryName},   {"..", kInvalidDirectoryName},
  };
  for (const Case& c : cases) {
    auto renamed = project_rename(p.t.backend, p.id, c.name);
    ASSERT_FALSE(renamed.ok()) << c.name;
    EXPECT_EQ(renamed.error(), c.error) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(p.root));
  ASSERT_TRUE(project_rename(p.t.backend, p.id, "Paper 2").ok());
}

TEST(StateFiles, APipeADeviceOrAHugeFileIsRefusedWithoutWaiting) {
  testing::TestBackend t;
  const fs::path registry = t.sandbox.path("data/projects.json");
  const std::string root = t.sandbox.make_dir("p").native();
  // A named pipe nobody writes to would block every registry call for ever.
  ASSERT_EQ(::mkfifo(registry.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(t.error("project_register", {{"root", root}}), std::string(kStateFileNotRegular) + registry.native());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  fs::remove(registry);

  fs::create_symlink("/dev/zero", registry);
  EXPECT_EQ(t.error("project_register", {{"root", root}}), std::string(kStateFileNotRegular) + registry.native());
  fs::remove(registry);

  t.sandbox.write_file("data/projects.json", "[]");
  ASSERT_EQ(::truncate(registry.c_str(), off_t(kMaxStateFileBytes) + 1), 0);
  EXPECT_EQ(t.error("project_register", {{"root", root}}), std::string(kStateFileTooLarge) + registry.native());
  EXPECT_EQ(fs::file_size(registry), kMaxStateFileBytes + 1) << "refused, never replaced";
}

}  // namespace
}  // namespace lumora::projects
