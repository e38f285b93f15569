// Repository set-up: creation with the ignore block and exclude lines, the
// initial version, idempotence, enclosing repositories, a broken .git, and
// migration of the legacy private history folders.
#include "core/history/setup.h"

#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/history/state.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

using testing::HistoryTest;
namespace fs = std::filesystem;

// Each entry is written with a newline before and after it, hence the blank lines between them.
// The leading slash ties a pattern to the top of the work tree.
const char* const kExcludeLines = "\n/.dazazuridur/\n\n/.radeverovuru/\n\n/.lumora/\n";

// The folder mixes document files with things that must stay out of the history: built output, an
// environment file and a dependency folder.
TEST_F(HistoryTest, AFolderWithoutGitGetsARepositoryAndItsInitialVersion) {
  write("main.tex", "\\documentclass{article}\n");
  // The length is passed because the text contains a zero byte; without it the string would end
  // after four bytes.
  write("figures/plot.png", std::string("\x89PNG\0", 5));
  write("main.pdf", "%PDF-1.5");
  write(".env", "SECRET=1");
  write("node_modules/x/index.js", "js");
  write("run.sh", "#!/bin/sh\n");
  fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());

  EXPECT_TRUE(fs::is_directory(root / ".git"));
  EXPECT_EQ(read(".gitignore"), std::string(kIgnoreBlock));
  const std::string exclude = read(".git/info/exclude");
  // Only the end is compared, as a new repository's exclude file may begin with text of its own.
  EXPECT_TRUE(exclude.ends_with(kExcludeLines)) << exclude;
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"docs(history): initial document\n\nLumora-Operation: initial"}));
  EXPECT_EQ(git_ok({"log", "--format=%P"}), "");  // a root commit
  // main.pdf, .env and node_modules are on disk but not in the tree, while the PNG with its zero
  // byte is.
  EXPECT_EQ(git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nfigures/plot.png\nmain.tex\nrun.sh");
  // git_ok returns the output without its final newline, so the last character of the block is cut
  // off for the comparison.
  EXPECT_EQ(git_ok({"show", "HEAD:.gitignore"}), std::string(kIgnoreBlock).substr(0, kIgnoreBlock.size() - 1));
  expect_clean_repository();
  auto current = state(root);
  ASSERT_TRUE(current.ok());
  // The id in the list of completed operations is the one in the commit's Lumora-Operation line.
  EXPECT_EQ(current->completed, (std::vector<std::string>{"initial"}));

  // A second call adds no exclude line, leaves .gitignore alone and records
  // nothing.
  write(".gitignore", "user edit\n");
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_EQ(read(".git/info/exclude"), exclude);
  EXPECT_EQ(read(".gitignore"), "user edit\n");
  EXPECT_EQ(log_messages().size(), 1u);
}

TEST_F(HistoryTest, AnExistingGitignoreKeepsItsContentAndTheBaselineIsRecorded) {
  // The bytes FF and FE are not valid UTF-8, so appending the block has to work on raw bytes; a
  // conversion to text would damage the user's file.
  write(".gitignore", std::string("build/\n\xFF\xFE binary bytes\n"));
  write("main.tex", "on disk");
  // The baseline differs from the disk on purpose: the initial version takes main.tex from the
  // map, not the "on disk" text.
  ASSERT_TRUE(initialize(location(), FileMap{{"main.tex", "baseline"}}).ok());
  EXPECT_EQ(read(".gitignore"), std::string("build/\n\xFF\xFE binary bytes\n") + std::string(kIgnoreBlock));
  EXPECT_EQ(git_ok({"show", "HEAD:main.tex"}), "baseline");
  // The initial version holds the ignore block although the baseline lacked it.
  EXPECT_TRUE(git_ok({"show", "HEAD:.gitignore"}).ends_with("__pycache__/"));
}

TEST_F(HistoryTest, AProjectInsideTheUsersRepository) {
  git_ok({"init", "-q"});
  write("notes.txt", "n");
  git_ok({"add", "notes.txt"});
  git_ok({"commit", "-q", "-m", "user"});
  write("my paper/main.tex", "paper");
  const Location paper{root / "my paper", sandbox.path("home")};
  // One of the three lines is there already, with a Windows line ending. It has to be recognised
  // in spite of the carriage return, so that set-up adds just the other two and leaves this one as
  // it stands.
  write(".git/info/exclude", "/my\\ paper/.dazazuridur/\r\n");
  ASSERT_TRUE(initialize(paper, std::nullopt).ok());

  // The document uses the enclosing repository, so it gets neither a .git nor a .gitignore of its
  // own; the exclude file of that repository carries the private folders instead.
  EXPECT_FALSE(fs::exists(paper.root / ".git"));
  EXPECT_FALSE(fs::exists(paper.root / ".gitignore"));
  EXPECT_EQ(read(".git/info/exclude"),
            "/my\\ paper/.dazazuridur/\r\n\n/my\\ paper/.radeverovuru/\n\n/my\\ paper/.lumora/\n");
  // HEAD already had a commit: nothing is recorded.
  EXPECT_EQ(log_messages().size(), 1u);
  // The characters with a meaning in ignore patterns, and the space, get a backslash; letters and
  // the slashes that separate folders do not.
  EXPECT_EQ(exclude_line("a b*[x]!#?", ".lumora"), "/a\\ b\\*\\[x\\]\\!\\#\\?/.lumora/");
}

// The repository belongs to the user but has no commit yet, so set-up records the first one. It
// holds the project's folder alone: outside.txt stays uncommitted.
TEST_F(HistoryTest, AnEnclosingRepositoryWithoutCommitGetsTheInitialVersion) {
  git_ok({"init", "-q"});
  write("outside.txt", "not the document");
  write("paper/main.tex", "doc");
  const Location paper{root / "paper", sandbox.path("home")};
  ASSERT_TRUE(initialize(paper, std::nullopt).ok());
  EXPECT_EQ(git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), "paper/main.tex");
  expect_clean_repository();
}

TEST_F(HistoryTest, ABrokenGitIsLeftForTheUser) {
  // A .git may be a file that points to the real folder. Here the target does not exist, and
  // set-up reports that instead of putting a new repository in its place.
  write(".git", "gitdir: /nowhere");
  EXPECT_EQ(initialize(location(), std::nullopt).error(), kExistingGitBroken);
  fs::remove(root / ".git");
  // The link points to nothing, so a plain existence check, which follows links, would say there
  // is no .git. The last check looks at the link itself, which must survive.
  fs::create_symlink(root / "missing", root / ".git");
  EXPECT_EQ(initialize(location(), std::nullopt).error(), kExistingGitBroken);
  EXPECT_TRUE(fs::is_symlink(root / ".git"));
}

// The old private repository lived in a subfolder and reached the document through core.worktree.
// Set-up turns it into the project's own .git, where that setting must be gone.
TEST_F(HistoryTest, MigratesTheLegacyHistoryWithAWorkTree) {
  const fs::path legacy = root / ".dazazuridur" / "history";
  fs::create_directories(legacy);
  testing::git_in(legacy, {"init", "-q"});
  testing::git_in(legacy, {"config", "core.worktree", root.native()});
  testing::git_in(legacy, {"config", "core.excludesfile", "/elsewhere"});
  write("main.tex", "old version");
  // The path is absolute because git runs inside the history folder while the file lies in the
  // work tree above it.
  testing::git_in(legacy, {"add", (root / "main.tex").native()});
  testing::git_in(legacy, {"commit", "-q", "-m", "legacy version"});
  write(".dazazuridur/history-exclude", "legacy-exclude-line\n");
  write("main.tex", "current");

  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_TRUE(fs::is_directory(root / ".git"));
  EXPECT_FALSE(fs::exists(legacy / ".git"));
  // The .git moves out but the folder around it stays.
  EXPECT_TRUE(fs::is_directory(legacy));
  // Git exits with an error when asked for a key that is not set, so a failed command is the
  // expected result.
  EXPECT_FALSE(git({"config", "core.worktree"}).ok);
  EXPECT_FALSE(git({"config", "core.excludesfile"}).ok);
  // The old exclude lines come first and the current ones are appended, so files the user's
  // history left out stay left out.
  EXPECT_EQ(read(".git/info/exclude"), std::string("legacy-exclude-line\n") + kExcludeLines);
  // The migrated history already has a commit, so no initial version is added, and the "current"
  // text on disk remains an uncommitted change.
  EXPECT_EQ(git_ok({"log", "--format=%s"}), "legacy version");
  EXPECT_FALSE(fs::exists(root / ".gitignore"));

  // The status names the legacy folder only while it still holds a .git.
  EXPECT_EQ(git_ok({"show", "HEAD:main.tex"}), "old version");
}

TEST_F(HistoryTest, MigrationKeepsObjectsAndRefsButNoHookOrProgramSetting) {
  const fs::path legacy = root / ".dazazuridur" / "history";
  fs::create_directories(legacy);
  testing::git_in(legacy, {"init", "-q"});
  testing::git_in(legacy, {"config", "core.worktree", root.native()});
  write("main.tex", "old version");
  testing::git_in(legacy, {"add", (root / "main.tex").native()});
  testing::git_in(legacy, {"commit", "-q", "-m", "legacy version"});
  testing::git_in(legacy, {"tag", "kept-label"});
  // Everything a hostile legacy folder could carry that runs a program at the
  // user's next Git command.
  const fs::path ran = sandbox.path("ran");
  const std::string touch = "touch " + ran.native() + ";";
  // These settings follow the legacy commit and tag, so that building the folder cannot create the
  // marker by itself.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.fsmonitor", touch + " false"},
           {"core.sshCommand", touch + " ssh"},
           {"core.hooksPath", sandbox.path("hooks").native()},
           {"core.pager", touch + " cat"},
           {"core.editor", touch + " true"},
           {"filter.evil.clean", touch + " cat"},
           {"filter.evil.smudge", touch + " cat"},
           {"diff.evil.textconv", touch + " cat"},
           {"alias.st", "!" + touch + " true"},
           {"include.path", sandbox.path("more.config").native()}})
    testing::git_in(legacy, {"config", key, value});
  lumora::testing::write_script(legacy / ".git" / "hooks" / "post-commit", touch);
  // core.hooksPath would send git to this folder instead of .git/hooks, so a script is placed in
  // both.
  lumora::testing::write_script(sandbox.path("hooks") / "pre-commit", touch);
  // A filter or diff driver runs only for paths whose attributes name it; this line assigns both
  // to every path.
  write(".dazazuridur/history/.git/info/attributes", "* filter=evil diff=evil\n");
  write("main.tex", "current");

  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_EQ(git_ok({"log", "--format=%s"}), "legacy version");
  EXPECT_EQ(git_ok({"tag"}), "kept-label");
  // The full list is compared rather than the absence of the keys above, so a setting of some
  // other kind that slipped through would fail the test too.
  EXPECT_EQ(git_ok({"config", "--local", "--list"}),
            "core.repositoryformatversion=0\ncore.filemode=true\ncore.bare=false\ncore.logallrefupdates=true");
  EXPECT_FALSE(fs::exists(root / ".git" / "hooks"));
  EXPECT_FALSE(fs::exists(root / ".git" / "info" / "attributes"));

  // The user's own Git commands afterwards run nothing of the legacy folder.
  git_ok({"status"});
  git_ok({"add", "main.tex"});
  git_ok({"commit", "-q", "-m", "the user's commit"});
  git_ok({"diff", "HEAD~1"});
  EXPECT_FALSE(fs::exists(ran));
  expect_clean_repository();
}

// A history folder without a .git in it is an error and not a reason to start afresh, so no new
// repository appears that would hide the old one.
TEST_F(HistoryTest, LegacyFoldersThatCannotBeMigrated) {
  fs::create_directories(root / ".dazazuridur" / "history");
  EXPECT_TRUE(initialize(location(), std::nullopt).error().starts_with(kCorruptLegacyHistory));
  EXPECT_FALSE(fs::exists(root / ".git"));
}

// The older layout differs: a history.git with nothing but an empty .git inside counts as empty.
// Set-up then begins a new repository and leaves the folder where it is.
TEST_F(HistoryTest, AnEmptyOlderLegacyFolderMeansANewRepository) {
  fs::create_directories(root / ".radeverovuru" / "history.git" / ".git");
  EXPECT_TRUE(*empty_legacy_history(root / ".radeverovuru" / "history.git"));
  write("main.tex", "doc");
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_EQ(log_messages().size(), 1u);
  EXPECT_EQ(read(".gitignore"), std::string(kIgnoreBlock));
  EXPECT_TRUE(fs::exists(root / ".radeverovuru" / "history.git"));
}

TEST_F(HistoryTest, MigratesTheOlderBareLegacyHistory) {
  const fs::path older = root / ".radeverovuru" / "history.git";
  fs::create_directories(older);
  testing::git_in(older, {"init", "-q", "--bare"});
  // A bare repository has no work tree to commit from, so the commit is made in a scratch
  // repository and pushed over.
  const fs::path scratch = sandbox.make_dir("scratch");
  testing::git_in(scratch, {"init", "-q"});
  sandbox.write_file("scratch/main.tex", "from the bare history");
  testing::git_in(scratch, {"add", "main.tex"});
  testing::git_in(scratch, {"commit", "-q", "-m", "bare legacy"});
  // The destination branch is spelled out, so the result does not depend on the name of the
  // scratch repository's branch.
  testing::git_in(scratch, {"push", "-q", older.native(), "HEAD:refs/heads/main"});
  write(".radeverovuru/history-exclude", "older-exclude\n");
  EXPECT_FALSE(*empty_legacy_history(older));

  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_TRUE(fs::exists(root / ".git" / "HEAD"));
  // Here the folder itself was the repository, so nothing remains of it after the move.
  EXPECT_FALSE(fs::exists(older));
  // It became the project's own repository, with an index equal to HEAD.
  EXPECT_EQ(git_ok({"rev-parse", "--is-bare-repository"}), "false");
  EXPECT_EQ(git_ok({"log", "--format=%s"}), "bare legacy");
  EXPECT_EQ(read(".git/info/exclude"), std::string("older-exclude\n") + kExcludeLines);
  expect_clean_repository();
}

// Repositories set up by earlier versions kept every PDF out with "*.pdf" in
// the ignore block; only build output is ignored now, and their .gitignore
// loses that one line of the block and nothing else.
TEST_F(HistoryTest, AnEarlierIgnoreBlockLosesItsPdfRuleAndKeepsTheUsersLines) {
  const std::string old_block =
      "\n# codex-lumora\n.dazazuridur/\n.radeverovuru/\n.lumora/\n*.pdf\n*.aux\n*.log\n*.out\n*.toc\n*.lof\n"
      "*.lot\n*.fls\n*.fdb_latexmk\n*.synctex*\n*.bbl\n*.blg\n*.bcf\n*.run.xml\n.env*\nnode_modules/\nvenv/\n"
      "__pycache__/\n";
  // The user's own *.pdf line stands outside the block and has to survive, although it reads the
  // same as the line that is removed.
  const std::string mine = "# the user's own\n*.pdf\nscratch/\n";
  git_repository({{".gitignore", mine + old_block + "after/\n"}, {"main.tex", "doc"}});
  write("figures/diagram.pdf", "%PDF- the user's figure");
  write("main.pdf", "%PDF- built");
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  // The expected text puts the current block exactly where the old one stood, with the user's
  // lines before and after it unchanged.
  EXPECT_EQ(read(".gitignore"), mine + std::string(kIgnoreBlock) + "after/\n");
  EXPECT_EQ(kIgnoreBlock.find("*.pdf"), std::string_view::npos);
  // A second call changes nothing more.
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_EQ(read(".gitignore"), mine + std::string(kIgnoreBlock) + "after/\n");
}

// While one lives, libgit2 reads only a repository's own configuration: no
// global or system identity of the machine's.
struct OnlyLocalConfig {
  static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM};
  // The search paths are settings of the whole process, not of one repository; pointing them at an
  // empty folder leaves no file to find at these levels.
  explicit OnlyLocalConfig(const fs::path& empty) {
    for (int level : kLevels) git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
  }
  // A null path puts libgit2's default back, not the value from before, so two of these objects
  // should not overlap in time.
  ~OnlyLocalConfig() {
    for (int level : kLevels) git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
  }
};

// Without an identity of the user's own, commits are Lumora's; with one,
// the user's, as git would make them.
TEST_F(HistoryTest, CommitsCarryTheUsersIdentityOrLumoras) {
  OnlyLocalConfig only_local(sandbox.make_dir("no-config"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> config;
    std::string author;
  };
  // The order matters: the settings of a case stay in the repository, so the one without an
  // identity has to run first.
  const std::vector<Case> cases = {
      {{}, "Lumora <history@lumora.localhost>"},
      {{{"user.name", "Ada Lovelace"}, {"user.email", "ada@example.org"}}, "Ada Lovelace <ada@example.org>"},
  };
  write("main.tex", "v0");
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  int round = 0;
  for (const Case& c : cases) {
    for (const auto& [key, value] : c.config) git_ok({"config", key, value});
    // The round number gives the file new content each time; otherwise the checkpoint would have
    // nothing to record and the log would show the commit before.
    write("main.tex", "v" + std::to_string(++round));
    ASSERT_TRUE(checkpoint(location(), "docs(history): save document").ok());
    EXPECT_EQ(git_ok({"log", "-1", "--format=%an <%ae>|%cn <%ce>"}), c.author + "|" + c.author);
  }
}

// A missing folder is an error, distinct from the answer false. Empty means no entries, or just a
// .git folder that is itself empty; a .git that is a file, or one with a HEAD in it, counts as
// content.
TEST(EmptyLegacyHistory, Table) {
  lumora::testing::Sandbox box;
  EXPECT_FALSE(empty_legacy_history(box.path("missing")).ok());
  box.make_dir("empty");
  EXPECT_TRUE(*empty_legacy_history(box.path("empty")));
  box.write_file("file-git/.git", "x");
  EXPECT_FALSE(*empty_legacy_history(box.path("file-git")));
  box.write_file("full-git/.git/HEAD", "x");
  EXPECT_FALSE(*empty_legacy_history(box.path("full-git")));
  box.write_file("other/readme", "x");
  EXPECT_FALSE(*empty_legacy_history(box.path("other")));
}

}  // namespace
}  // namespace lumora::history
