// Restore and status: the refusals, the safety version, files created and
// deleted, the undo of a failed write, and what the status reports.
#include "core/history/restore.h"

#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/history/setup.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;
using testing::HistoryTest;

// The first version holds main.tex and old.tex; the second changes main.tex, drops old.tex and
// adds chapters/new.tex. Going back to the first therefore has to overwrite one file, create one
// and delete one.
class Restore : public testing::HistoryTest {
 protected:
  // GoogleTest's ASSERT macros return from the function, which a constructor does not allow, so
  // failures here are reported with EXPECT and the test body still runs.
  Restore() {
    write("main.tex", "first\n");
    write("old.tex", "only in the first version\n");
    EXPECT_TRUE(initialize(location(), std::nullopt).ok());
    // Taken before the second checkpoint moves HEAD, so it stays the id of the initial version.
    first = git_ok({"rev-parse", "HEAD"});
    fs::remove(root / "old.tex");
    write("main.tex", "second\n");
    write("chapters/new.tex", "only in the second version\n");
    EXPECT_TRUE(checkpoint(location(), "second").ok());
  }
  Result<SnapshotInfo> restore_first() { return restore(location(), first, registry); }

  runtime::PoisonMutex<> registry;
  std::string first;
};

TEST_F(Restore, WritesTheVersionAndKeepsASafetyVersion) {
  write("main.tex", "unsaved edit\n");
  auto restored = restore_first();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read("main.tex"), "first\n");
  EXPECT_EQ(read("old.tex"), "only in the first version\n");
  EXPECT_FALSE(fs::exists(root / "chapters" / "new.tex"));
  // Newest first: the restore's own commit, then the safety version taken just before it, then the
  // fixture's second version. The restore adds to the history and rewinds nothing.
  EXPECT_EQ(git_ok({"log", "-3", "--format=%s"}),
            "docs(history): restore version " + first.substr(0, 8) + "\ndocs(history): checkpoint before restore\nsecond");
  // The safety version is the parent of the restore commit and holds the edit that the restore has
  // just replaced on disk.
  EXPECT_EQ(show("HEAD~1:main.tex"), "unsaved edit\n");
  EXPECT_EQ(restored->id, git_ok({"rev-parse", "HEAD"}));
  expect_clean_repository();
}

// With nothing to change, the result still describes a restore: the id is the existing HEAD, and
// the message is the one a commit would have carried, with the first eight characters of the id.
TEST_F(Restore, RestoringWhatHeadHoldsCommitsNothing) {
  const std::string head = git_ok({"rev-parse", "HEAD"});
  auto restored = restore(location(), head, registry);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->id, head);
  EXPECT_EQ(restored->message, "docs(history): restore version " + head.substr(0, 8));
  EXPECT_TRUE(restored->labels.empty());
  EXPECT_TRUE(restored->changed_files.empty());
  EXPECT_GT(restored->timestamp, 0);
  EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), head);
}

// HEAD no longer has old.tex, but the first version does, so the user's new file stands where the
// restore would write. An unchanged HEAD shows that not even the safety version was made.
TEST_F(Restore, AnUntrackedFileInTheWayIsRefusedBeforeAnythingIsRecorded) {
  write("old.tex", "the user's own new file\n");
  const std::string head = git_ok({"rev-parse", "HEAD"});
  EXPECT_EQ(restore_first().error(), std::string(kUntrackedWouldBeOverwritten) + "old.tex");
  EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(read("old.tex"), "the user's own new file\n");
}

TEST_F(Restore, AFailedWriteLeavesTheProjectAsItWas) {
  // The version's old.tex cannot be written over a folder that HEAD does not
  // know as a file: the restore fails after the safety version and puts the
  // captured document back.
  git_ok({"rm", "-q", "--cached", "main.tex"});
  git_ok({"commit", "-q", "-m", "untrack main.tex"});
  fs::remove(root / "main.tex");
  fs::create_directories(root / "main.tex");
  write("main.tex/inner.txt", "a folder where the version has a file");
  const std::string head = git_ok({"rev-parse", "HEAD"});
  EXPECT_FALSE(restore_first().ok());
  // old.tex belongs to the first version alone, so its absence shows that nothing of that version
  // is left behind; chapters/new.tex, which the restore would have deleted, has to be there with
  // its content.
  EXPECT_FALSE(fs::exists(root / "old.tex"));
  EXPECT_EQ(read("chapters/new.tex"), "only in the second version\n");
  EXPECT_TRUE(state(root)->pending.empty());
}

// A restore's journal left by a crash, as the next start finds it: the files
// from before or of the version are finished; a file edited since stops it.
TEST_F(Restore, AnInterruptedRestoreIsFinishedUnlessAFileWasEditedSince) {
  const std::string head = git_ok({"rev-parse", "HEAD"});
  const std::string message = "docs(history): restore version " + first.substr(0, 8);
  // The journal names the version to restore, the commit HEAD stood at when the restore began, and
  // the message for the commit that ends it.
  const std::string journal = Json{{"id", "0b3c2d67-1f7e-4b8e-9d2a-6a1c3e5f7a90"},
                                   {"version", first},
                                   {"head", head},
                                   {"message", message}}
                                  .dump();
  write(".dazazuridur/history-restore.json", journal);
  write("main.tex", "the user's edit\n");
  // The content of main.tex matches neither the second version, which HEAD holds, nor the first,
  // so it counts as edited since and no file is touched.
  EXPECT_EQ(resume_restore(location()).error(), std::string(kInterruptedRestoreEdited) + "main.tex");
  EXPECT_EQ(read("main.tex"), "the user's edit\n");
  EXPECT_EQ(read("chapters/new.tex"), "only in the second version\n");
  // The refusal also removes the journal, so the next start does not meet it again. That is why
  // the second half of the test has to write it anew.
  EXPECT_FALSE(fs::exists(root / ".dazazuridur" / "history-restore.json"));
  EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), head);

  // Cut off after its first file: main.tex is the version's already.
  write(".dazazuridur/history-restore.json", journal);
  // The project is now a mixture: main.tex is from the first version, while old.tex is still
  // missing and chapters/new.tex still present, as in the second. Resuming completes the other two
  // and then commits.
  write("main.tex", "first\n");
  ASSERT_TRUE(resume_restore(location()).ok());
  EXPECT_EQ(read("old.tex"), "only in the first version\n");
  EXPECT_FALSE(fs::exists(root / "chapters" / "new.tex"));
  EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), message);
  EXPECT_EQ(git_ok({"status", "--porcelain"}), "");
  EXPECT_FALSE(fs::exists(root / ".dazazuridur" / "history-restore.json"));
  // Nothing left to finish.
  EXPECT_TRUE(resume_restore(location()).ok());
  expect_clean_repository();
}

// What a restore gives back beyond the bytes: a figure PDF the user put in
// the project (only a PDF beside its .tex source is build output), and the
// executable bit of a script.
TEST_F(HistoryTest, ARestoreBringsBackFigurePdfsAndExecutableScripts) {
  write("main.tex", "\\includegraphics{figures/diagram}\n");
  write("main.pdf", "%PDF- built from main.tex");
  write("figures/diagram.pdf", "%PDF- the user's figure");
  write("build.sh", "#!/bin/sh\nlatexmk\n");
  // Git records a single executable bit, so the two permissions added here become the one mode
  // 100755 checked below.
  fs::permissions(root / "build.sh", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  const std::string first = git_ok({"rev-parse", "HEAD"});
  // main.pdf is missing from the tree because main.tex lies beside it; figures/diagram.pdf has no
  // such source and is kept. The .gitignore comes from set-up.
  EXPECT_EQ(git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nbuild.sh\nfigures/diagram.pdf\nmain.tex");
  EXPECT_EQ(git_ok({"ls-tree", "HEAD", "build.sh"}).substr(0, 6), "100755");

  fs::remove(root / "figures" / "diagram.pdf");
  fs::remove(root / "build.sh");
  // The deletions are recorded first, so the restore has to create both files from the old version
  // instead of finding them in HEAD.
  ASSERT_TRUE(checkpoint(location(), "gone").ok());
  runtime::PoisonMutex<> registry;
  auto restored = restore(location(), first, registry);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read("figures/diagram.pdf"), "%PDF- the user's figure");
  EXPECT_EQ(read("build.sh"), "#!/bin/sh\nlatexmk\n");
  EXPECT_NE(fs::status(root / "build.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(git_ok({"status", "--porcelain", "--", "figures", "build.sh"}), "");
  expect_clean_repository();
}

TEST_F(Restore, StatusReportsPendingWorkAndTheArchive) {
  // The lock file makes the checkpoint fail, which leaves its captured work queued: the pending
  // count of 1 below.
  write(".git/index.lock", "busy");
  write("main.tex", "queued\n");
  ASSERT_FALSE(checkpoint(location(), "m").ok());
  State paused = *state(root);
  // The failed checkpoint may have stored a warning of its own. With that cleared and work still
  // pending, the status reports the interruption by itself.
  paused.warning.reset();
  ASSERT_TRUE(save(root, paused).ok());
  // A .git inside the old history folder is what makes the status name that folder as the archive.
  fs::create_directories(root / ".dazazuridur" / "history" / ".git");
  auto shown = status(location());
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ((*shown)["warning"], kInterrupted);
  EXPECT_EQ((*shown)["pending"], 1);
  EXPECT_EQ((*shown)["blockedReason"], nullptr);
  EXPECT_EQ((*shown)["archivePath"], (root / ".dazazuridur" / "history").native());
  std::vector<std::string> keys;
  for (auto it = shown->begin(); it != shown->end(); ++it) keys.push_back(it.key());
  // The exact set of keys is compared, so a field added to or removed from the status has to be
  // changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"archivePath", "blockedReason", "includePrompt", "pending",
                                            "repositoryPath", "warning"}));

  // The checkout writes the index and would fail on the lock, so the lock has to go first.
  fs::remove(root / ".git" / "index.lock");
  git_ok({"checkout", "-q", "--detach"});
  EXPECT_EQ((*status(location()))["blockedReason"], kDetachedHead);
}

}  // namespace
}  // namespace lumora::history
