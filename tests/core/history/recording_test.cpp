// The recording transaction, checked with the git CLI after each step: the
// commits and their trailers, what is and is not committed, modes, the queue,
// and every way Git can be busy or moved under it.
#include "core/history/recording.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/history/restore.h"
#include "core/history/setup.h"
#include "core/projects/paths.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

// Starts each test from a repository with one user commit and history set up on top of it. The
// name hides the result type `history::Recording` inside this class.
class Recording : public testing::HistoryTest {
 protected:
  Recording() {
    write("main.tex", "\\documentclass{article}\nv1\n");
    write("run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    git_ok({"init", "-q"});
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "user start"});
    // Has to follow the user's commit: with a HEAD in place, init records no version, so the tests
    // begin with nothing completed.
    EXPECT_TRUE(initialize(location(), std::nullopt).ok());
  }

  // Qualified because the plain name means the fixture here. The result has three outcomes: an
  // error when recording pauses, success without a version when nothing changed, or the new
  // version.
  history::Recording snapshot(std::string message = "docs(history): save document") {
    return checkpoint(location(), std::move(message));
  }
  // Reads the state again on each call, so a `State` taken earlier stays a picture of that moment
  // to compare with.
  State current() const {
    auto read = state(root);
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? *read : State{};
  }
};

TEST_F(Recording, ACheckpointBecomesOneCommitReadableByGit) {
  write("main.tex", "\\documentclass{article}\nv2\n");
  write("chapters/new.tex", "new");
  auto recorded = snapshot();
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  ASSERT_TRUE(*recorded);
  const SnapshotInfo& version = **recorded;
  EXPECT_EQ(version.id, git_ok({"rev-parse", "HEAD"}));
  // Sorted by path, not in the order of writing: main.tex was written first.
  EXPECT_EQ(version.changed_files, (std::vector<std::string>{"chapters/new.tex", "main.tex"}));
  const State after = current();
  ASSERT_EQ(after.completed.size(), 1u);
  const std::string& id = after.completed.back();
  // The trailer carries the id that also went into `completed`, which ties a commit in Git to its
  // operation in the saved state.
  EXPECT_EQ(version.message, "docs(history): save document\n\nLumora-Operation: " + id);
  EXPECT_EQ(log_messages().front(), version.message);
  // `%P` lists all parents, so this also shows that the commit has just one.
  EXPECT_EQ(git_ok({"log", "-1", "--format=%P"}), git_ok({"rev-parse", "HEAD~1"}));
  EXPECT_EQ(git_ok({"show", "HEAD:chapters/new.tex"}), "new");
  // Nothing staged and nothing modified: the index was brought up to the new commit along with the
  // branch.
  EXPECT_EQ(git_ok({"status", "--porcelain"}), "");
  EXPECT_TRUE(after.pending.empty());
  EXPECT_EQ(after.warning, std::nullopt);
  // The reflog gets the subject line without the trailer.
  EXPECT_EQ(git_ok({"reflog", "-1", "--format=%gs"}), "docs(history): save document");
  expect_clean_repository();
}

TEST_F(Recording, ACommitOfManyFilesArrivesAsOnePackAndASmallOneStaysLoose) {
  // Loose objects are flushed one by one: a commit of many files puts its
  // objects in one pack; a small one does not add a pack per version.
  auto count = [&](std::string_view key) {
    const std::string out = git_ok({"count-objects", "-v"});
    const auto at = out.find(std::string(key) + ": ");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size() + 2));
  };
  // The commits made by the fixture have left objects of their own, so the test compares with
  // these figures and not with zero.
  const int loose = count("count");
  const int packs = count("packs");
  write("main.tex", "\\documentclass{article}\nv2\n");
  // Two levels of new folders make sure that tree objects go into the pack too, not just the file
  // contents.
  for (int i = 0; i < 20; ++i) write("chapters/deeper/part" + std::to_string(i) + ".tex", std::to_string(i) + "\n");
  auto recorded = snapshot();
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  ASSERT_TRUE(*recorded);
  // Not one new loose object: contents, trees and the commit all went into the single new pack.
  EXPECT_EQ(count("count"), loose);
  EXPECT_EQ(count("packs"), packs + 1);
  EXPECT_EQ(show("HEAD:chapters/deeper/part7.tex"), "7\n");
  EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), (*recorded)->id);

  // The next, small commit builds on objects of that pack, loose.
  write("chapters/deeper/part3.tex", "three\n");
  auto again = snapshot();
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(*again);
  EXPECT_EQ(show("HEAD:chapters/deeper/part3.tex"), "three\n");
  EXPECT_EQ(show("HEAD:chapters/deeper/part7.tex"), "7\n");
  EXPECT_EQ(count("packs"), packs + 1);
  EXPECT_GT(count("count"), loose);
  expect_clean_repository();
}

TEST_F(Recording, AnUnchangedProjectCommitsNothing) {
  const std::string before = git_ok({"rev-parse", "HEAD"});
  auto recorded = snapshot();
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  EXPECT_FALSE(*recorded);
  EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), before);
  // The operation counts as completed even though it made no commit, so its id is not left in the
  // queue.
  EXPECT_EQ(current().completed.size(), 1u);
  EXPECT_EQ(current().warning, std::nullopt);
}

TEST_F(Recording, WhatIsCommittedAndWhatIsNot) {
  write("main.pdf", "%PDF untracked output");
  write("ignored.tmp", "ignored");
  // Adds to the rules that are there instead of replacing them.
  write(".gitignore", read(".gitignore") + "*.tmp\n");
  write("node_modules/pkg/index.js", "never");
  write(".env", "SECRET");
  write("plain.txt", "kept");
  ASSERT_TRUE(snapshot().ok());
  // The ignore file itself is recorded; the untracked PDF, the ignored file, node_modules and .env
  // are missing from the list.
  EXPECT_EQ(git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nmain.tex\nplain.txt\nrun.sh");

  // Once HEAD tracks an output file, its changes are recorded.
  git_ok({"add", "-f", "main.pdf"});
  git_ok({"commit", "-q", "-m", "user tracks the pdf"});
  write("main.pdf", "%PDF new");
  ASSERT_TRUE(snapshot().ok());
  EXPECT_EQ(git_ok({"show", "HEAD:main.pdf"}), "%PDF new");

  // The internal folders are never recorded, even from a patch.
  Patch patch{{"node_modules/pkg/index.js", std::string("x")}, {".lumora/x", std::string("y")},
              {"untracked-gone.tex", std::nullopt}};
  // `record_locked` expects the caller to hold the project's mutex. `guard` is declared after
  // `lock` and so is released before it.
  auto lock = mutex(location());
  auto guard = lock->lock();
  auto recorded = record_locked(location(), "patch-op", "m", patch);
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  // Two internal paths and the deletion of a file HEAD does not have leave nothing to commit,
  // which is a success without a version.
  EXPECT_FALSE(*recorded);
  expect_clean_repository();
}

TEST_F(Recording, ModesAndDeletions) {
  // The executable bit is recorded as git records it with core.fileMode
  // true, also when only the mode changed.
  auto set_exec = [&](std::string_view path, bool on) {
    fs::permissions(root / path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    on ? fs::perm_options::add : fs::perm_options::remove);
  };
  // The steps run in order on the same files and build on each other, so moving one changes what
  // the later ones start from.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string path;
    std::string mode;  // of the path in HEAD afterwards
  };
  const std::vector<Step> steps = {
      {"a tracked executable keeps its mode", [&] { write("run.sh", "#!/bin/sh\necho changed\n"); }, "run.sh",
       "100755"},
      {"a new executable",
       [&] {
         write("new.sh", "#!/bin/sh\n");
         set_exec("new.sh", true);
       },
       "new.sh", "100755"},
      {"a new plain file", [&] { write("plain.txt", "text"); }, "plain.txt", "100644"},
      {"only the bit is taken away", [&] { set_exec("run.sh", false); }, "run.sh", "100644"},
      {"only the bit is given", [&] { set_exec("plain.txt", true); }, "plain.txt", "100755"},
      {"with core.fileMode false the bit is left as recorded",
       [&] {
         // Stays in force for the rest of the test. The work tree loses the bit, yet HEAD must
         // keep 100755 from the step before while the new text is recorded.
         git_ok({"config", "core.fileMode", "false"});
         set_exec("plain.txt", false);
         write("plain.txt", "changed text");
       },
       "plain.txt", "100755"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ASSERT_TRUE(snapshot().ok());
    // A line of `git ls-tree` begins with the six digits of the mode.
    EXPECT_EQ(git_ok({"ls-tree", "HEAD", step.path}).substr(0, 6), step.mode);
    // The CLI sees nothing left to record.
    EXPECT_EQ(git_ok({"status", "--porcelain", "--", step.path}), "");
  }

  fs::remove(root / "new.sh");
  ASSERT_TRUE(snapshot().ok());
  EXPECT_EQ(git_ok({"ls-tree", "HEAD", "new.sh"}), "");
  expect_clean_repository();
}

TEST_F(Recording, AnIdIsRecordedOnce) {
  auto lock = mutex(location());
  auto guard = lock->lock();
  Patch first{{"a.txt", std::string("first")}};
  auto recorded = record_locked(location(), "op-1", "first", first);
  ASSERT_TRUE(recorded.ok() && *recorded);
  // The same id with other content: the id alone decides, so this is a success without a version,
  // and "second" reaches no commit.
  recorded = record_locked(location(), "op-1", "again", Patch{{"a.txt", std::string("second")}});
  ASSERT_TRUE(recorded.ok());
  EXPECT_FALSE(*recorded);
  EXPECT_EQ(commits_with_trailer("op-1"), 1);
  EXPECT_EQ(git_ok({"show", "HEAD:a.txt"}), "first");
}

TEST_F(Recording, CompletedKeepsTheNewest256Ids) {
  State prefilled = current();
  prefilled.completed.clear();
  // Fills the list exactly to its limit, so the next recording has to push one id out.
  for (int i = 0; i < 256; ++i) prefilled.completed.push_back("old-" + std::to_string(i));
  ASSERT_TRUE(save(root, prefilled).ok());
  write("main.tex", "changed");
  ASSERT_TRUE(snapshot().ok());
  const State after = current();
  EXPECT_EQ(after.completed.size(), 256u);
  // 256 old ids and one new make 257; the oldest, "old-0", is dropped from the front.
  EXPECT_EQ(after.completed.front(), "old-1");
}

// One way to get in the way of a recording: `make` sets it up, `undo` takes it away again, and
// `text` is the exact error and warning expected in between.
struct Interference {
  const char* name;
  std::function<void(Recording&)> make;
  std::function<void(Recording&)> undo;
  std::string text;
};

// Two branches that change one file differently. The file sits in an
// internal folder, which history never records, so the conflict markers in
// it stay out of the queued change.
void diverge(Recording& t) {
  // Counts across calls, so each one gets a branch and a file of its own; the branches of earlier
  // calls remain in the repository.
  static int round = 0;
  const std::string side = "side-" + std::to_string(++round);
  const std::string file = "node_modules/conflict-" + std::to_string(round) + ".txt";
  t.git_ok({"checkout", "-q", "-b", side});
  t.write(file, "side");
  // Forced, so that an ignore rule for the folder cannot keep the file out of the commit.
  t.git_ok({"add", "-f", file});
  t.git_ok({"commit", "-q", "-m", "side"});
  t.git_ok({"checkout", "-q", "-"});
  t.write(file, "main");
  t.git_ok({"add", "-f", file});
  t.git_ok({"commit", "-q", "-m", "main"});
  // Moves the tag to the newest side branch, so the cases can use one name whatever the round.
  t.git_ok({"tag", "conflicting", side, "-f"});
}

// Each way Git can be busy or elsewhere: the recording pauses with its text,
// the change stays queued with its content, nothing in the work tree or the
// repository is touched, and once the cause is gone a retry records it.
TEST_F(Recording, InterferenceTable) {
  // The lock file exists already, so the system error at the end of the text is the one for
  // EEXIST.
  const std::string busy = std::string(kIndexBusy) + std::strerror(EEXIST);
  const Interference cases[] = {
      {"foreign index.lock", [](Recording& t) { t.write(".git/index.lock", "someone else's index"); },
       [](Recording& t) {
         // The pause must have left the foreign lock with its content as it was.
         EXPECT_EQ(t.read(".git/index.lock"), "someone else's index");
         fs::remove(t.root / ".git" / "index.lock");
       },
       busy},
      {"detached HEAD", [](Recording& t) { t.git_ok({"checkout", "-q", "--detach"}); },
       [](Recording& t) { t.git_ok({"checkout", "-q", "-"}); }, std::string(kDetachedHead)},
      // A rebase detaches HEAD, and that is what pauses the history first.
      {"rebase in progress",
       [](Recording& t) {
         diverge(t);
         auto rebase = t.git({"rebase", "conflicting"});
         // The rebase has to stop at the conflict; if it succeeded, nothing would be in progress.
         EXPECT_FALSE(rebase.ok) << rebase.out << rebase.err;
       },
       [](Recording& t) { t.git_ok({"rebase", "--abort"}); }, std::string(kDetachedHead)},
      {"merge in progress",
       [](Recording& t) {
         diverge(t);
         EXPECT_FALSE(t.git({"merge", "conflicting"}).ok);
       },
       [](Recording& t) { t.git_ok({"merge", "--abort"}); }, std::string(kPausedOperation)},
      {"unmerged entries",
       [](Recording& t) {
         diverge(t);
         EXPECT_FALSE(t.git({"merge", "conflicting"}).ok);
         // Without these files Git no longer sees a merge in progress, but the index keeps its
         // unmerged entries. Left in place, they would give the pause of the case above instead.
         for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE"})
           fs::remove(t.root / ".git" / name);
       },
       [](Recording& t) { t.git_ok({"reset", "-q", "--merge"}); },
       std::string(kPausedConflicts)},
      {"externally staged change",
       [](Recording& t) {
         t.write("staged.txt", "staged by the user");
         t.git_ok({"add", "staged.txt"});
       },
       [](Recording& t) {
         t.git_ok({"reset", "-q", "staged.txt"});
         fs::remove(t.root / "staged.txt");
       },
       std::string(kPausedStaged)},
  };
  int round = 0;
  for (const Interference& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(*this);
    const std::string text = "\\documentclass{article}\nround " + std::to_string(++round) + "\n";
    // Written after `make`, whose branch switches and merges need main.tex unchanged, and with a
    // new number each time so that there is something to record.
    write("main.tex", text);
    // Taken after `make`, because some cases add commits of their own.
    const std::string head_before = git_ok({"rev-parse", "HEAD"});
    auto recorded = snapshot();
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.error(), c.text);
    State paused = current();
    // Exactly one entry also shows that the case before left none behind.
    ASSERT_EQ(paused.pending.size(), 1u);
    EXPECT_EQ(paused.warning, c.text);
    // The queue holds the content itself, so a retry does not depend on what the work tree holds
    // by then.
    EXPECT_EQ(paused.pending[0].patch.at("main.tex"), text);
    EXPECT_EQ(read("main.tex"), text);
    EXPECT_EQ(git_ok({"rev-parse", "HEAD"}), head_before);

    c.undo(*this);
    auto retried = retry(location());
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_TRUE(current().pending.empty());
    // After the aborted rebase the work tree has the old text again, so this content can only come
    // from the queue.
    EXPECT_EQ(show("HEAD:main.tex"), text);
    write("main.tex", text);  // an aborted rebase put the old text back
    EXPECT_EQ(commits_with_trailer(paused.pending[0].id), 1);
    expect_clean_repository();
  }
}

// Right after a recording the index is the one history put in place, and is
// not read again; what Git writes over it is.
TEST_F(Recording, WhatTheUserStagesRightAfterARecordingPausesTheNextOne) {
  write("main.tex", "first");
  ASSERT_TRUE(snapshot().ok());
  write("main.tex", "second");
  ASSERT_TRUE(snapshot().ok()) << "nothing staged: the index history placed is trusted";

  write("staged.txt", "staged by the user");
  // `git add` writes a new index over the one history placed, so the next recording has to look at
  // it again.
  git_ok({"add", "staged.txt"});
  write("main.tex", "third");
  auto paused = snapshot();
  ASSERT_FALSE(paused.ok());
  EXPECT_EQ(paused.error(), kPausedStaged);

  git_ok({"reset", "-q", "staged.txt"});
  auto retried = retry(location());
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(show("HEAD:main.tex"), "third");
  // A commit of the user's own moves HEAD past the index history placed.
  fs::remove(root / "staged.txt");
  // An empty commit moves HEAD but leaves the files as they were, so index and HEAD still agree
  // and the next recording must not pause.
  git_ok({"commit", "-q", "--allow-empty", "-m", "user"});
  write("main.tex", "fourth");
  ASSERT_TRUE(snapshot().ok());
  EXPECT_EQ(show("HEAD:main.tex"), "fourth");
  expect_clean_repository();
}

TEST_F(Recording, AUserCommitAfterQueueingPausesThenRetryRebases) {
  // Any content that does not name an operation of ours makes this a foreign lock, so the change
  // is queued against the HEAD of this moment.
  write(".git/index.lock", "busy");
  write("main.tex", "queued change");
  ASSERT_FALSE(snapshot().ok());
  fs::remove(root / ".git" / "index.lock");
  // The user commits another file on the same branch.
  write("other.txt", "user work");
  git_ok({"add", "other.txt"});
  git_ok({"commit", "-q", "-m", "user work"});

  write("second.txt", "a later checkpoint waits behind the first");
  auto again = snapshot();
  ASSERT_FALSE(again.ok());
  // The lock is gone, but the first entry was queued on a HEAD that has moved since. The new
  // change joins the queue behind it and gets the same answer.
  EXPECT_EQ(again.error(), kHeadMoved);
  EXPECT_EQ(current().pending.size(), 2u);

  // Allowed because the user's commit did not touch main.tex: the queued changes are put on top of
  // the new HEAD.
  ASSERT_TRUE(retry(location()).ok());
  const State after = current();
  EXPECT_TRUE(after.pending.empty());
  // The queue is worked off in order: the first change is the parent of the second, and the user's
  // commit lies below both.
  EXPECT_EQ(git_ok({"show", "HEAD~1:main.tex"}), "queued change");
  EXPECT_EQ(git_ok({"show", "HEAD:second.txt"}), "a later checkpoint waits behind the first");
  EXPECT_EQ(git_ok({"show", "HEAD:other.txt"}), "user work");
  EXPECT_EQ(git_ok({"log", "-3", "--format=%s"}),
            "docs(history): save document\ndocs(history): save document\nuser work");
  expect_clean_repository();
}

TEST_F(Recording, RetryPausesWhenHeadChangedACapturedFile) {
  write(".git/index.lock", "busy");
  write("main.tex", "mine");
  ASSERT_FALSE(snapshot().ok());
  fs::remove(root / ".git" / "index.lock");
  // The same file as in the queued change but with other content, so recording the queue would
  // overwrite the user's commit.
  write("main.tex", "theirs");
  git_ok({"commit", "-q", "-am", "user changed main.tex"});
  const State before = current();
  EXPECT_EQ(retry(location()).error(), kHeadChangedCapturedFile);
  // The refused retry must not move the entry to the new HEAD; if it did, the next retry would no
  // longer see that the file had changed.
  EXPECT_EQ(current().pending.at(0).head, before.pending.at(0).head);

  git_ok({"checkout", "-q", "-b", "elsewhere"});
  // The new branch points at the same commit, so the changed file is still a conflict; the wrong
  // branch is reported before it.
  EXPECT_EQ(retry(location()).error(), kReturnToBranch);
}

TEST_F(Recording, OurOwnStaleLockIsClearedByTheNextRecording) {
  write("main.tex", "queued before the crash");
  const std::string head = git_ok({"rev-parse", "HEAD"});
  // Builds by hand the state of an operation that was queued but not finished.
  State crashed = current();
  Operation op;
  op.id = "crashed-op";
  // The full name of the ref, as `symbolic-ref` prints it, not the short branch name.
  op.branch = git_ok({"symbolic-ref", "HEAD"});
  op.head = head;
  op.message = "docs(history): save document";
  op.patch["main.tex"] = std::string("queued before the crash");
  crashed.pending.push_back(op);
  ASSERT_TRUE(save(root, crashed).ok());
  // What a crash between taking the lock and moving the branch leaves.
  write(".git/index.lock", "codex-lumora:crashed-op");
  // The lock names the queued operation by its id, which marks it as ours; no process holds it, so
  // it counts as left over.
  auto repo = open_repo(location());
  auto paths = transaction_paths(repo->get(), "crashed-op");
  ASSERT_TRUE(paths.ok());
  // `write_file` takes a path relative to the sandbox, so the absolute staging path is converted
  // first.
  sandbox.write_file(fs::relative(paths->staging, sandbox.root()).native(), "half-written staging index");

  write("later.txt", "later");
  auto recorded = snapshot();
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  // The next recording finishes the old operation first, in a commit of its own, and the leftover
  // lock and staging file do not stop it.
  EXPECT_EQ(commits_with_trailer("crashed-op"), 1);
  EXPECT_EQ(git_ok({"show", "HEAD:later.txt"}), "later");
  EXPECT_TRUE(current().pending.empty());
  expect_clean_repository();
}

TEST_F(Recording, ALockOfOursThatALiveTransactionHoldsIsNotTouched) {
  write("main.tex", "change");
  State queued = current();
  Operation op;
  op.id = "live-op";
  op.branch = git_ok({"symbolic-ref", "HEAD"});
  op.head = git_ok({"rev-parse", "HEAD"});
  op.message = "m";
  op.patch["main.tex"] = std::string("change");
  queued.pending.push_back(op);
  ASSERT_TRUE(save(root, queued).ok());
  write(".git/index.lock", "codex-lumora:live-op");
  const int fd = ::open((root / ".git" / "index.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // `flock` belongs to the open file and not to the process, so the recording's own attempt on the
  // same file fails even within this test. That is how a running transaction differs from a
  // crashed one.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto recorded = snapshot();
  EXPECT_TRUE(recorded.error().starts_with(kIndexBusy)) << recorded.error();
  // The checkpoint reports a busy index, while a retry has a text of its own for a lock it may not
  // clear.
  EXPECT_EQ(retry(location()).error(), kForeignIndexLock);
  EXPECT_TRUE(fs::exists(root / ".git" / "index.lock"));
  ::close(fd);
  // Closing the descriptor released the `flock`. The same file with the same content is now a
  // leftover, so the retry clears it and records the operation once.
  ASSERT_TRUE(retry(location()).ok());
  EXPECT_EQ(commits_with_trailer("live-op"), 1);
  expect_clean_repository();
}

TEST_F(Recording, TransactionFileNames) {
  auto repo = open_repo(location());
  // The staging name depends on the operation's id alone, so the file a crash leaves can be found
  // again from the queued id; index and lock are Git's own paths.
  auto paths = transaction_paths(repo->get(), "initial");
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths->index, root / ".git" / "index");
  EXPECT_EQ(paths->lock, root / ".git" / "index.lock");
  // SHA-1 of "initial".
  EXPECT_EQ(paths->staging.filename(), "index.lumora-" + projects::revision("initial") + ".tmp");
}

}  // namespace
}  // namespace lumora::history
