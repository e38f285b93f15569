/*
 * Runs the project file operations against real folders and checks both their answers and what
 * they leave on disk. Writes are guarded by a revision of the content the caller last saw, so most
 * checks compare the state of a file before and after a call, down to inode and modification time.
 * Tables of cases fix the error of each refusal and which check wins when several apply. The last
 * part forks a writer, kills it at random moments and reads the file back, to show that a
 * replacement is all or nothing.
 */
#include "core/projects/files.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include <gtest/gtest.h>

#include "core/projects/beneath.h"
#include "core/projects/paths.h"
#include "core/projects/unlocked.h"
#include "tests/support/project_fixture.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::os_text;
using testing::ProjectFixture;
using testing::read_file;
using testing::sorted_names;

// Enough of a file's state to tell whether it was touched at all. The inode gives away a
// replacement by an identical file, and the modification time a rewrite in place with the same
// bytes.
struct DiskState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  struct timespec modified {};
};

DiskState disk(const fs::path& path) {
  DiskState state;
  struct stat st;
  // A missing file is a valid state and yields the defaults, so two absent files compare as equal.
  // lstat describes a link itself instead of its target.
  if (::lstat(path.c_str(), &st) != 0) return state;
  state.exists = true;
  state.inode = st.st_ino;
  state.modified = st.st_mtim;
  state.bytes = read_file(path);
  return state;
}

// The whole file, read the quick way (the writer re-reads it on every cycle).
std::string slurp(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open gives an empty string. That never equals one of the large versions the kill
  // rounds compare with, so it shows up there as a failure.
  if (fd < 0) return out;
  Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so the loop goes on until the size from fstat is
  // reached. The descriptor stays on the file it opened even if a rename puts another in its
  // place, so the result cannot mix two files.
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // An early end or an error leaves filled below the expected size; the unread tail of zero bytes
  // is cut off so it cannot pass for content.
  out.resize(filled);
  return out;
}

void expect_untouched(const DiskState& before, const fs::path& path) {
  const DiskState after = disk(path);
  EXPECT_EQ(after.exists, before.exists);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

// The steps run in order on one file, and each starts from what the previous one left. A new step
// must fit the disk_after of the step before it.
TEST(ProjectWrite, RevisionStateMachine) {
  ProjectFixture p;
  const std::string file = "chapters/intro.tex";
  struct Step {
    const char* what;
    std::optional<std::string> expected_revision;
    std::string bytes;
    bool accepted;
    std::optional<std::string> disk_after;  // nothing: no file
    bool delete_first = false;
  };
  // A write is accepted only if the given revision is that of the current content, or if none is
  // given and there is no file. Revisions are compared letter for letter, so upper case fails, and
  // an empty string is a wrong revision, not an absent one. For example, after "v2" is written,
  // revision("v1") is stale and "v3" is refused. The two-byte content needs its explicit length
  // because it starts with a zero byte.
  const Step steps[] = {
      {"a new file with no revision creates it and its folders", std::nullopt, "v1", true, "v1"},
      {"the same file again with no revision", std::nullopt, "v2", false, "v1"},
      {"a stale revision", revision("v0"), "v2", false, "v1"},
      {"the right revision in upper case", [] {
         std::string r = revision("v1");
         for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return r;
       }(), "v2", false, "v1"},
      {"an empty revision", std::string(), "v2", false, "v1"},
      {"the revision of the last write", revision("v1"), "v2", true, "v2"},
      {"the revision before the last write", revision("v1"), "v3", false, "v2"},
      {"a revision for a file deleted since", revision("v2"), "v3", false, std::nullopt, true},
      {"no revision for the deleted file", std::nullopt, "v3", true, "v3"},
      {"empty content", revision("v3"), "", true, ""},
      {"after empty content", revision(""), std::string("\0\xff", 2), true, std::string("\0\xff", 2)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.delete_first) fs::remove(p.path(file));
    // Taken after the optional deletion, so for that step the untouched state is a missing file:
    // the refused write must not bring it back.
    const DiskState before = disk(p.path(file));
    // The chapters folder does not exist before the first step, and listing a missing folder is
    // avoided by using an empty list.
    const auto names_before = fs::exists(p.path("chapters")) ? sorted_names(p.path("chapters")) : std::vector<std::string>{};
    auto written = project_write(p.t.backend, p.id, file, step.bytes, step.expected_revision);
    if (step.accepted) {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(*written, revision(step.bytes));
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), kFileChangedOnDisk);
      // The kind is checked beside the text, so callers can tell a conflict from other failures
      // without comparing messages.
      EXPECT_EQ(written.error_kind(), ErrorCode::changed_on_disk);
      expect_untouched(before, p.path(file));
      if (!names_before.empty()) {
        EXPECT_EQ(sorted_names(p.path("chapters")), names_before) << "no file left behind";
      }
    }
    const DiskState after = disk(p.path(file));
    EXPECT_EQ(after.exists, step.disk_after.has_value());
    if (step.disk_after) {
      EXPECT_EQ(after.bytes, *step.disk_after);
    }
  }
  // After all the accepted writes, no temporary file remains next to the target.
  EXPECT_EQ(sorted_names(p.path("chapters")), std::vector<std::string>{"intro.tex"});
}

TEST(ProjectWrite, ReplacesTheFileWholeAndKeepsItsMode) {
  ProjectFixture p;
  p.write("main.tex", "old");
  // 0640 differs from what a new file gets under the common umask of 022, which is 0644, so a mode
  // that was not carried over would show.
  ASSERT_EQ(::chmod(p.path("main.tex").c_str(), 0640), 0);
  const DiskState before = disk(p.path("main.tex"));

  auto written = project_write(p.t.backend, p.id, "main.tex", "new", revision("old"));
  ASSERT_TRUE(written.ok()) << written.error();
  struct stat st;
  ASSERT_EQ(::stat(p.path("main.tex").c_str(), &st), 0);
  // The mask 07777 drops the file type bits that st_mode also holds and leaves the permissions
  // with the setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, before.inode) << "a new file renamed over the old one, never truncated in place";
  EXPECT_EQ(read_file(p.path("main.tex")), "new");
  EXPECT_EQ(sorted_names(p.root), std::vector<std::string>{"main.tex"});

  // A new file gets 0666 less the umask, as a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, so it was set to 0 and put back before this write.
  // With a umask of 022 the expected mode is 0666 & ~022 = 0644.
  ASSERT_TRUE(project_write(p.t.backend, p.id, "fresh.tex", "x", std::nullopt).ok());
  ASSERT_EQ(::stat(p.path("fresh.tex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST(ProjectWrite, RefusalsOfPathsAndFolders) {
  ProjectFixture p;
  p.write("chapters/a.tex", "a");
  fs::create_symlink("chapters/a.tex", p.path("link.tex"));
  struct Case {
    std::string path;
    std::string error;
  };
  // Every write here passes no revision, yet "chapters", which exists, answers that it is a
  // directory and not that it changed: the kind of the target is decided before the revision. The
  // empty path is the project root and so a directory too. A link is refused even though its
  // target lies inside the project.
  const Case cases[] = {
      {"chapters", os_text(std::errc::is_a_directory)},
      {"", os_text(std::errc::is_a_directory)},
      {"chapters/a.tex/x", os_text(std::errc::not_a_directory)},
      {"link.tex", std::string(kSymlinkUnsupported)},
      {"../escape.tex", std::string(kExpectedRelativePath)},
      {"/tmp/escape.tex", std::string(kExpectedRelativePath)},
  };
  for (const Case& c : cases) {
    auto written = project_write(p.t.backend, p.id, c.path, "x", std::nullopt);
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_EQ(written.error(), c.error) << c.path;
  }
  // Neither the link's target nor the file used as a folder was changed, and no temporary file or
  // new folder is left in the root.
  EXPECT_EQ(read_file(p.path("chapters/a.tex")), "a");
  EXPECT_EQ(sorted_names(p.root), (std::vector<std::string>{"chapters", "link.tex"}));
  EXPECT_EQ(project_write(p.t.backend, "no-such-project", "a.tex", "x", std::nullopt).error(), kUnknownProject);
}

TEST(ProjectRead, BytesWithTheirRevisionOrTheSystemsError) {
  ProjectFixture p;
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  const std::string binary("\0\x01\xfe\xff", 4);
  p.write("fig/data.bin", binary);
  fs::create_symlink("fig/data.bin", p.path("link.bin"));
  ASSERT_EQ(::mkfifo(p.path("pipe").c_str(), 0644), 0);

  auto read = project_read(p.t.backend, p.id, "fig/data.bin");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->bytes, binary);
  EXPECT_EQ(read->revision, revision(binary));
  // Four bytes give one full group and one padded group: 00 01 fe becomes AAH+ and ff becomes
  // /w==. The value is moved out here, so read must not be used afterwards.
  EXPECT_EQ(file_read_json(std::move(read).value()).dump(),
            "{\"bytesBase64\":\"AAH+/w==\",\"revision\":\"" + revision(binary) + "\"}");

  struct Case {
    std::string path;
    std::string error;
  };
  // Plain failures carry the system's own error text, while links and malformed paths get the
  // project's messages. A backslash makes the path malformed; it is not taken as a separator. A
  // missing parent folder reads the same as a missing file.
  const Case cases[] = {
      {"fig", os_text(std::errc::is_a_directory)},
      {"", os_text(std::errc::is_a_directory)},
      {"missing.tex", os_text(std::errc::no_such_file_or_directory)},
      {"missing/x.tex", os_text(std::errc::no_such_file_or_directory)},
      {"link.bin", std::string(kSymlinkUnsupported)},
      {"pipe", os_text(std::errc::invalid_argument)},  // refused at once, not waited on
      {"a\\b", std::string(kExpectedRelativePath)},
  };
  for (const Case& c : cases) {
    auto failed = project_read(p.t.backend, p.id, c.path);
    ASSERT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.error(), c.error) << c.path;
  }
}

TEST(ProjectMutate, ActionsAndTheirRefusals) {
  struct Case {
    std::string path;
    std::string action;
    std::optional<std::string> destination;
    std::string error;  // empty: succeeds
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string root_text(kCannotMutateRoot);
  const std::string exists_text(kDestinationExists);
  // The rows also fix the order of the checks. The root is refused before the action is looked at,
  // and an unknown action before the file is looked for: "Delete" with a capital on a missing file
  // is an unknown operation. Rename never overwrites, not even a file by itself, and the empty
  // destination is the root, which exists. It also does not create parent folders, whereas mkdir
  // does and accepts a folder that is already there.
  const Case cases[] = {
      {"", "delete", {}, root_text, {"main.tex"}, {}},
      {"", "no-such-action", {}, root_text, {"main.tex"}, {}},
      {"", "rename", "moved", root_text, {"main.tex"}, {"moved"}},
      {"main.tex", "no-such-action", {}, std::string(kUnknownFileOperation), {"main.tex"}, {}},
      {"missing.tex", "Delete", {}, std::string(kUnknownFileOperation), {}, {}},
      {"../x", "delete", {}, std::string(kExpectedRelativePath), {}, {}},
      {"link.tex", "delete", {}, std::string(kSymlinkUnsupported), {"link.tex"}, {}},
      {"main.tex", "rename", {}, std::string(kMissingDestination), {"main.tex"}, {}},
      {"main.tex", "rename", "chapters/a.tex", exists_text, {"main.tex", "chapters/a.tex"}, {}},
      {"main.tex", "rename", "figs", exists_text, {"main.tex", "figs"}, {}},
      {"main.tex", "rename", "main.tex", exists_text, {"main.tex"}, {}},
      {"main.tex", "rename", "", exists_text, {"main.tex"}, {}},
      {"main.tex", "rename", "nowhere/main.tex", os_text(std::errc::no_such_file_or_directory), {"main.tex"}, {"nowhere"}},
      {"main.tex", "rename", "../main.tex", std::string(kExpectedRelativePath), {"main.tex"}, {}},
      {"main.tex", "rename", "linked/main.tex", std::string(kSymlinkUnsupported), {"main.tex"}, {}},
      {"missing.tex", "rename", "x.tex", os_text(std::errc::no_such_file_or_directory), {}, {"x.tex"}},
      {"main.tex", "rename", "chapters/main.tex", "", {"chapters/main.tex"}, {"main.tex"}},
      {"chapters", "rename", "parts", "", {"parts/a.tex"}, {"chapters"}},
      {"figs", "mkdir", {}, "", {"figs"}, {}},
      {"new/deep/dir", "mkdir", {}, "", {"new/deep/dir"}, {}},
      {"main.tex", "mkdir", {}, os_text(std::errc::file_exists), {"main.tex"}, {}},
      {"chapters", "delete", {}, "", {"outside/keep.txt"}, {"chapters"}},
      {"main.tex", "delete", {}, "", {}, {"main.tex"}},
      {"missing", "delete", {}, os_text(std::errc::no_such_file_or_directory), {}, {}},
  };
  // Each case gets a fresh project with the same contents, so rows are independent and can be
  // added or moved freely.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " \"" + c.path + "\"" + (c.destination ? " -> \"" + *c.destination + "\"" : ""));
    ProjectFixture p;
    p.write("main.tex", "main");
    p.write("chapters/a.tex", "a");
    fs::create_directory(p.path("figs"));
    fs::create_symlink("main.tex", p.path("link.tex"));
    fs::create_directory_symlink("chapters", p.path("linked"));
    // A link inside a deleted folder is removed, not followed.
    p.t.sandbox.write_file("outside/keep.txt", "keep");
    fs::create_directory_symlink(p.t.sandbox.path("outside"), p.path("chapters/out"));

    auto status = project_mutate(p.t.backend, p.id, c.path, c.action, c.destination);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      // A fatal assertion, since error() has meaning only for a failed status; it ends the whole
      // table, not just this row.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
    }
    for (const std::string& present : c.present) {
      // Names starting with "outside" lie beside the project in the sandbox. They show that
      // deleting chapters removed the link chapters/out but kept the file behind it.
      const fs::path at = present.starts_with("outside") ? p.t.sandbox.path(present) : p.path(present);
      // symlink_status looks at the entry itself, so a link counts as present by its own existence
      // and not by that of its target.
      EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << present;
    }
    for (const std::string& absent : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(p.path(absent)))) << absent;
  }
}

TEST(ProjectFiles, ALockedProjectRefusesChangesButNotReadsAndLocksComeFirst) {
  ProjectFixture p;
  p.write("main.tex", "main");
  // A review file carrying the project's id in the data folder is what marks the project as
  // locked. Its content here is just an empty object.
  const fs::path review = p.t.sandbox.path("data") / ("review-" + p.id + ".json");
  // write_file takes a path from the sandbox root, so the absolute path is turned back into a
  // relative one.
  p.t.sandbox.write_file(review.lexically_relative(p.t.sandbox.root()).native(), "{}");

  // The revision is the right one, so only the lock can be the reason for the refusal.
  EXPECT_EQ(project_write(p.t.backend, p.id, "main.tex", "x", revision("main")).error(), kProjectLocked);
  EXPECT_EQ(project_mutate(p.t.backend, p.id, "main.tex", "delete", std::nullopt).error(), kProjectLocked);
  EXPECT_EQ(project_mutate(p.t.backend, p.id, "", "no-such-action", std::nullopt).error(), kProjectLocked)
      << "the lock is checked before the path";
  EXPECT_EQ(read_file(p.path("main.tex")), "main");
  EXPECT_TRUE(project_read(p.t.backend, p.id, "main.tex").ok());
  EXPECT_TRUE(project_list(p.t.backend, p.id).ok());

  // The lock is checked before the project is looked up.
  const std::string stranger = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // This id belongs to no project. If the lookup came first, the answer would be the unknown
  // project error.
  p.t.sandbox.write_file("data/review-" + stranger + ".json", "{}");
  EXPECT_EQ(project_write(p.t.backend, stranger, "main.tex", "x", std::nullopt).error(), kProjectLocked);

  // A poisoned registry lock refuses before anything else.
  fs::remove(review);
  // The review file is gone by now, so the project lock can no longer explain a refusal. Poisoning
  // comes last because changes are refused from here on.
  p.t.backend.registry_lock().poison();
  EXPECT_EQ(project_write(p.t.backend, p.id, "main.tex", "x", revision("main")).error(), runtime::kPoisonedLock);
  EXPECT_EQ(project_mutate(p.t.backend, p.id, "main.tex", "delete", std::nullopt).error(), runtime::kPoisonedLock);
  EXPECT_EQ(read_file(p.path("main.tex")), "main");
}

// A child process writes a large file through project_write over and over and
// is killed at random moments; after every kill the file holds one complete
// version. The unnamed kind of temporary file (O_TMPFILE) leaves nothing
// behind unless the kill lands between its naming and the rename, and then a
// complete one; the named kind (file systems without O_TMPFILE) may leave a
// partial temporary file, never a damaged target.
// A write that flushes nothing (a cache's) holds to the same: only a crash of
// the whole system may cost it its new content.
class KilledWrite : public ::testing::TestWithParam<std::tuple<TempKind, Flush>> {};

TEST_P(KilledWrite, LeavesTheOldOrTheNewFileWhole) {
  ProjectFixture p;
  // 2 << 20 is 2097152 bytes, large enough that writing takes a noticeable part of the cycle and
  // kills can land in the middle of it.
  constexpr std::size_t kSize = 2 << 20;
  // Each version is a single repeated letter, so a mix of the two, or a short file, equals
  // neither.
  const std::string versions[2] = {std::string(kSize, 'a'), std::string(kSize, 'b')};
  p.write("big.bin", versions[0]);
  const auto [kind, flush] = GetParam();
  const bool unnamed = kind == TempKind::unnamed;

  // Whether this file system gives unnamed temporary files at all.
  const int probe = ::open(p.root.c_str(), O_TMPFILE | O_WRONLY, 0600);
  // Needed for the stray files at the end: where the file system has no O_TMPFILE, a partial
  // temporary file is allowed even in the unnamed case.
  const bool unnamed_supported = probe >= 0;
  if (probe >= 0) ::close(probe);

  // Kill moments spread over a few whole write cycles of the child, measured
  // here, so kills land before, during and after the rename.
  auto cycle = [&](const std::string& current) {
    // One cycle replaces the current version with the other one. Content that is neither version
    // would select versions[0].
    const std::string& next = versions[current == versions[0] ? 1 : 0];
    // The unnamed case goes through the full command path with its revision check. The named case
    // calls replace_file_at directly, since that is where the kind of temporary file and the
    // flushing can be chosen.
    if (unnamed) return project_write(p.t.backend, p.id, "big.bin", next, revision(current)).ok();
    Opened root = open_root(p.root);
    return root.ok() && replace_file_at(root.fd.get(), "big.bin", next, nullptr, TempKind::named, flush) == 0;
  };
  const auto started = std::chrono::steady_clock::now();
  // Two cycles go from a to b and back to a, so the rounds start from the first version, and the
  // measured time covers both directions.
  ASSERT_TRUE(cycle(slurp(p.path("big.bin"))));
  ASSERT_TRUE(cycle(slurp(p.path("big.bin"))));
  const auto cycle_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 2;
  std::mt19937 random(12345);
  // Delays run from 0 to three cycles plus one millisecond. A cycle of 5000 microseconds gives 0
  // to 16000, so some kills come before the first rename and others after several.
  std::uniform_int_distribution<long> delay_us(0, 3 * cycle_us + 1000);
  int seen[2] = {0, 0};
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Alternate versions forever; only the kill ends this.
      for (;;) {
        // _exit leaves at once, without running the parent's exit handlers or test reporting in
        // the child. Status 2 marks a write that failed by itself.
        if (!cycle(slurp(p.path("big.bin")))) ::_exit(2);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before the file is read, so no writer is still running during the check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended by itself was not killed in mid-write, and the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own with status " << WEXITSTATUS(status);

    const std::string now = slurp(p.path("big.bin"));
    const bool whole = now == versions[0] || now == versions[1];
    ASSERT_TRUE(whole) << "round " << round << ": a mix of versions, " << now.size() << " bytes";
    // Counts which version survived. The file is not reset between rounds, so the next child
    // continues from whatever this kill left. The counts are only recorded, as no particular split
    // can be demanded.
    ++seen[now == versions[1] ? 1 : 0];
  }
  RecordProperty("cycle_us", static_cast<int>(cycle_us));
  RecordProperty("a_seen", seen[0]);
  RecordProperty("b_seen", seen[1]);

  // Whatever else is left is a temporary file of ours. An unnamed one gets
  // its name only when complete and flushed, in the two system calls before
  // the rename, so if a kill lands there it still holds a whole version.
  const std::regex temp("\\.lumora-[0-9a-f]{16}\\.tmp");
  int strays = 0;
  for (const std::string& name : sorted_names(p.root)) {
    if (name == "big.bin") continue;
    ++strays;
    EXPECT_TRUE(std::regex_match(name, temp)) << "unexpected entry " << name;
    // Only with real unnamed files must a stray be complete. In the other cases its name is
    // checked but its content may be partial.
    if (unnamed && unnamed_supported) {
      const std::string left = slurp(p.path(name));
      EXPECT_TRUE(left == versions[0] || left == versions[1]) << name << " holds a partial write";
    }
  }
  RecordProperty("strays", strays);
}

// Test names may hold only letters, digits and underscores and must be unique within the suite.
// The results are "unnamed", "named" and "named_unflushed".
std::string killed_write_name(const ::testing::TestParamInfo<KilledWrite::ParamType>& write) {
  return std::string(std::get<0>(write.param) == TempKind::unnamed ? "unnamed" : "named") +
         (std::get<1>(write.param) == Flush::none ? "_unflushed" : "");
}

// The unnamed case appears only with durable flushing, because its cycle goes through
// project_write, which is given no flush argument.
INSTANTIATE_TEST_SUITE_P(TemporaryFiles, KilledWrite,
                         ::testing::Values(std::tuple(TempKind::unnamed, Flush::durable),
                                           std::tuple(TempKind::named, Flush::durable),
                                           std::tuple(TempKind::named, Flush::none)),
                         killed_write_name);

}  // namespace
}  // namespace lumora::projects
