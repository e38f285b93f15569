/*
 * Drives the project registry through a test backend, mostly by sending it named commands with
 * JSON arguments and comparing the returned record or error text. Each backend test starts from
 * its own backend and sandbox, and several then look at data/projects.json on disk to tell whether
 * a command wrote anything. Records returned by earlier commands supply the ids for later ones, so
 * a project must be registered before it is relocated or renamed. The rollback test calls the
 * rename function directly, in a forked child, and the parent judges the outcome from the exit
 * status and the files left behind.
 */
#include "core/projects/registry.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::TestBackend;
using testing::read_file;

// The registry appears on disk only once something has been saved, so its absence after a failed
// first command shows that nothing was written.
fs::path registry_file(const TestBackend& t) { return t.sandbox.path("data/projects.json"); }

TEST(ProjectRegistry, SameFolderTwiceOrThroughASymlinkIsOneProject) {
  TestBackend t;
  const fs::path folder = t.sandbox.make_dir("Documents/paper");
  fs::create_directory_symlink(folder, t.sandbox.path("link"));

  auto first = t.ok("project_register", {{"root", folder.native()}});
  EXPECT_EQ(first["root"], folder.native());
  EXPECT_EQ(first["name"], "paper");
  // Position 1 is directly behind the opening brace, so this holds only while id is the first key
  // of the record.
  EXPECT_EQ(first.dump().find("\"id\""), 1u) << "records keep the order id, root, name: " << first.dump();
  const std::string saved = read_file(registry_file(t));

  // Four spellings of one folder: the plain path, the link, a trailing "/./", and a detour through
  // "..". Joining paths with / does not normalise them, so the ".." reaches the command as
  // written.
  for (std::string again : {folder.native(), t.sandbox.path("link").native(), folder.native() + "/./",
                            (t.sandbox.path("Documents") / ".." / "Documents" / "paper").native()}) {
    auto second = t.ok("project_register", {{"root", again}});
    EXPECT_EQ(second, first) << again;
  }
  EXPECT_EQ(read_file(registry_file(t)), saved) << "registering again writes nothing";
}

TEST(ProjectRegistry, RegistrationErrorsWriteNothing) {
  TestBackend t;
  t.sandbox.write_file("file.tex", "x");
  EXPECT_EQ(t.error("project_register", {{"root", t.sandbox.path("file.tex").native()}}), kProjectMustBeDirectory);
  EXPECT_EQ(t.error("project_register", {{"root", t.sandbox.path("missing").native()}}),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(registry_file(t)));
  // No registry file exists at this point, and that counts as an empty registry: the error is
  // about the unknown id, not about a missing file.
  EXPECT_EQ(t.error("project_rename", {{"projectId", "nope"}, {"name", "x"}}), kUnknownProject);
}

TEST(ProjectRegistry, FileSystemRootIsNeverAProject) {
  TestBackend t;
  EXPECT_EQ(t.error("project_register", {{"root", "/"}}), kRootCannotBeProject);
  // "/tmp/.." becomes "/" only once it is resolved, so comparing the given text with "/" would not
  // catch it.
  EXPECT_EQ(t.error("project_register", {{"root", "/tmp/.."}}), kRootCannotBeProject);
  EXPECT_FALSE(fs::exists(registry_file(t)));
  auto a = t.ok("project_register", {{"root", t.sandbox.make_dir("a").native()}});
  EXPECT_EQ(t.error("project_relocate", {{"projectId", a["id"]}, {"root", "/"}}), kRootCannotBeProject);
  // A registry written before the refusal may still hold "/": it keeps its
  // empty name and cannot be renamed.
  t.sandbox.write_file("data/projects.json", R"([{"id":"r","root":"/","name":""}])");
  // The error differs from kUnknownProject, so the record for "/" was loaded and found before the
  // rename was refused.
  EXPECT_EQ(t.error("project_rename", {{"projectId", "r"}, {"name", "x"}}), kCannotRenameRoot);
}

TEST(ProjectRegistry, TheHomeFolderIsNeverAProject) {
  TestBackend t;
  fs::create_directory_symlink(t.home(), t.sandbox.path("home-link"));
  for (const fs::path& home : {t.home(), t.sandbox.path("home-link"), t.home() / "Documents" / ".."}) {
    // The spelling with ".." resolves only if Documents exists. Creating it again on later rounds
    // is no error.
    fs::create_directories(t.home() / "Documents");
    EXPECT_EQ(t.error("project_register", {{"root", home.native()}}), kHomeCannotBeProject) << home;
  }
  EXPECT_FALSE(fs::exists(registry_file(t)));
  // A folder inside it is a project like any other.
  auto inside = t.ok("project_register", {{"root", (t.home() / "Documents").native()}});
  EXPECT_EQ(t.error("project_relocate", {{"projectId", inside["id"]}, {"root", t.home().native()}}), kHomeCannotBeProject);
}

TEST(ProjectRegistry, MalformedRegistryIsReportedNotReplaced) {
  TestBackend t;
  // This text is valid JSON with a record of the wrong shape: the id is a number and the root is
  // missing. The "[" further down does not parse at all.
  t.sandbox.write_file("data/projects.json", "[{\"id\": 1}]");
  EXPECT_FALSE(t.error("project_register", {{"root", t.sandbox.make_dir("p").native()}}).empty());
  EXPECT_EQ(read_file(registry_file(t)), "[{\"id\": 1}]");
  t.sandbox.write_file("data/projects.json", "[");
  EXPECT_FALSE(get(t.backend, "x").ok());
}

TEST(ProjectRegistry, RelocateRefreshesNameAndRefusesAnotherProjectsFolder) {
  TestBackend t;
  auto a = t.ok("project_register", {{"root", t.sandbox.make_dir("a").native()}});
  auto b = t.ok("project_register", {{"root", t.sandbox.make_dir("b").native()}});
  // Moving a project to the folder it already has succeeds, so the search for a duplicate root
  // must not count the project's own record.
  auto same = t.ok("project_relocate", {{"projectId", a["id"]}, {"root", t.sandbox.path("a").native()}});
  EXPECT_EQ(same, a);
  EXPECT_EQ(t.error("project_relocate", {{"projectId", a["id"]}, {"root", t.sandbox.path("b").native()}}),
            kDirectoryAlreadyRegistered);
  auto moved = t.ok("project_relocate", {{"projectId", a["id"]}, {"root", t.sandbox.make_dir("moved").native()}});
  EXPECT_EQ(moved["id"], a["id"]);
  EXPECT_EQ(moved["name"], "moved");
  // The new folder exists and belongs to no project, which leaves the id as the only reason to
  // refuse.
  EXPECT_EQ(t.error("project_relocate", {{"projectId", "nope"}, {"root", t.sandbox.make_dir("c").native()}}),
            kUnknownProject);
  auto all = registry(t.backend);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].root, t.sandbox.path("moved")) << "relocation changes the record in place";
  EXPECT_EQ((*all)[1].id, b["id"]);
}

TEST(ProjectRegistry, RenameNameValidation) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. Length is not part
  // of this check: 300 characters pass here, although common file systems stop at 255 bytes per
  // name.
  const Case cases[] = {
      {"", false},        {".", false},        {"..", false},      {"a/b", false},   {"a:b", false},
      {"a\\b", false},    {"/", false},        {"new name", true}, {".hidden", true}, {"...", true},
      {" spaced ", true}, {"中文论文", true},   {std::string(300, 'x'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_directory_name(c.name), c.valid) << '"' << c.name << '"';
}

TEST(ProjectRegistry, RenameMovesTheFolderAndKeepsTheId) {
  TestBackend t;
  t.sandbox.write_file("work/paper/main.tex", "\\documentclass{article}");
  t.sandbox.make_dir("work/sibling");
  auto p = t.ok("project_register", {{"root", t.sandbox.path("work/paper").native()}});

  // The project's own current name counts as taken too, so renaming "paper" to "paper" is an error
  // and not a silent success.
  EXPECT_EQ(t.error("project_rename", {{"projectId", p["id"]}, {"name", "paper"}}), kDestinationExists);
  EXPECT_EQ(t.error("project_rename", {{"projectId", p["id"]}, {"name", "sibling"}}), kDestinationExists);
  EXPECT_EQ(t.error("project_rename", {{"projectId", p["id"]}, {"name", "a/b"}}), kInvalidDirectoryName);

  auto renamed = t.ok("project_rename", {{"projectId", p["id"]}, {"name", "Final Paper"}});
  EXPECT_EQ(renamed["id"], p["id"]);
  EXPECT_EQ(renamed["name"], "Final Paper");
  EXPECT_EQ(renamed["root"], t.sandbox.path("work/Final Paper").native());
  EXPECT_EQ(read_file(t.sandbox.path("work/Final Paper/main.tex")), "\\documentclass{article}");
  EXPECT_FALSE(fs::exists(t.sandbox.path("work/paper")));
  EXPECT_EQ(get(t.backend, p["id"].get<std::string>())->root, t.sandbox.path("work/Final Paper"));
}

// When the registry cannot be saved, the folder goes back to its old name.
// The save is made to fail with a file-size limit in a child process, since
// permissions do not stop a test running as root.
TEST(ProjectRegistry, RenameIsRolledBackWhenSavingFails) {
  TestBackend t;
  t.sandbox.write_file("paper/main.tex", "body");
  auto p = t.ok("project_register", {{"root", t.sandbox.path("paper").native()}});
  const std::string before = read_file(registry_file(t));
  const std::string id = p["id"];

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills a process that writes past its limit. With the signal ignored, the
    // write fails with EFBIG instead, and the rename gets an error it can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // A registry holding even one record is longer than 16 bytes, so saving it must fail. Renaming
    // a folder writes no file data and is not stopped by the limit, so the failure comes after the
    // move.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto renamed = project_rename(t.backend, id, "renamed");
    // A failed expectation in the child would not reach the parent's test result, so the verdict
    // travels as the exit status: 0 for the expected error, 1 for anything else.
    const bool rolled_back = !renamed.ok() && renamed.error() == std::make_error_code(std::errc::file_too_large).message();
    ::_exit(rolled_back ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no meaningful exit status, so a normal exit is required before
  // the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the rename must fail with the save error";
  EXPECT_TRUE(fs::exists(t.sandbox.path("paper/main.tex"))) << "the folder must be back under its old name";
  EXPECT_FALSE(fs::exists(t.sandbox.path("renamed")));
  // Up to 16 bytes could still be written before the failure; equal contents show that no partial
  // save reached the registry.
  EXPECT_EQ(read_file(registry_file(t)), before);
}

TEST(ProjectRegistry, CommandsAreRefusedDuringShutdown) {
  TestBackend t;
  t.backend.shutdown();
  // The folder is real and could otherwise be registered, so the refusal comes from the shutdown
  // alone.
  EXPECT_EQ(t.error("project_register", {{"root", t.sandbox.make_dir("p").native()}}), kShuttingDown);
}

}  // namespace
}  // namespace lumora::projects
