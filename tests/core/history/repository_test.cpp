// Repository access: discovery and its home-folder bound, the document
// prefix and path mapping, branch and target, and the per-repository lock.
#include "core/history/repository.h"

#include <gtest/gtest.h>

#include "core/history/setup.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

using testing::HistoryTest;
namespace fs = std::filesystem;

// The first loop covers what is refused: a parent component anywhere, an absolute path, or a dot
// at the start. strip_prefix is the way back, and yields nullopt for a path outside the prefix.
TEST(RepoPath, RefusesAnythingButPlainNames) {
  for (const char* bad : {"../x", "/x", "./x", "a/../b", ".", ".."})
    EXPECT_EQ(join_prefix("", bad).error(), kInvalidDocumentPath) << bad;
  // Inside a path, a dot component, a doubled slash and a trailing slash are dropped rather than
  // refused, so one file has one spelling.
  EXPECT_EQ(*join_prefix("", "a/./b"), "a/b");
  EXPECT_EQ(*join_prefix("", "a//b/"), "a/b");
  EXPECT_EQ(*join_prefix("my paper", "main.tex"), "my paper/main.tex");
  EXPECT_EQ(strip_prefix("paper", "paper/main.tex"), "main.tex");
  // The prefix has to end at a slash: "paperback/x" begins with the letters of "paper" but lies in
  // another folder.
  EXPECT_EQ(strip_prefix("paper", "paperback/x"), std::nullopt);
  EXPECT_EQ(strip_prefix("paper", "notes.txt"), std::nullopt);
  EXPECT_EQ(strip_prefix("", "notes.txt"), "notes.txt");
}

TEST_F(HistoryTest, PrefixAndScopedPaths) {
  git_ok({"init", "-q"});
  // The second member of a Location is the home folder that bounds discovery; the project here
  // lies outside it.
  const Location paper{root / "paper", sandbox.path("home")};
  fs::create_directories(paper.root);
  auto repo = open_repo(paper);
  ASSERT_TRUE(repo.ok()) << repo.error();
  EXPECT_EQ(*prefix(repo->get(), paper.root), "paper");
  EXPECT_EQ(*repo_path(repo->get(), paper.root, "sub/main.tex"), "paper/sub/main.tex");
  EXPECT_EQ(repo_path(repo->get(), paper.root, "../x").error(), kInvalidDocumentPath);
  // Three cases in one list: a path under the prefix is stripped, "notes.txt" lies outside it and
  // is dropped without an error, and the backslash in the last one is read as a slash, which gives
  // "a/b".
  auto scoped = scope_paths(repo->get(), paper.root, {"paper/main.tex", "notes.txt", "paper/a\\b"});
  ASSERT_TRUE(scoped.ok());
  EXPECT_EQ(*scoped, (std::vector<std::string>{"main.tex", "a/b"}));
  EXPECT_EQ(*prefix(repo->get(), root), "");
}

// Opening succeeds, because discovery does find the bare repository. The refusal comes when a
// prefix is asked for, since without a work tree there is nothing to measure it from, and
// initialize passes on the same error.
TEST_F(HistoryTest, ABareEnclosingRepositoryHoldsNoDocument) {
  git_ok({"init", "-q", "--bare", "store.git"});
  const Location inside{root / "store.git" / "paper", sandbox.path("home")};
  fs::create_directories(inside.root);
  auto repo = open_repo(inside);
  ASSERT_TRUE(repo.ok()) << repo.error();
  EXPECT_EQ(prefix(repo->get(), inside.root).error(), kBareRepository);
  EXPECT_EQ(initialize(inside, std::nullopt).error(), kBareRepository);
}

// The repository sits in the home folder itself, two levels above the project, so the walk upwards
// has to end before reaching it.
TEST_F(HistoryTest, DiscoveryStopsBelowTheHomeFolder) {
  const fs::path home = sandbox.path("home");
  testing::git_in(home, {"init", "-q"});
  const Location project{home / "papers" / "thesis", home};
  fs::create_directories(project.root);
  EXPECT_TRUE(open_repo(project).error().starts_with(kFailedToOpenRepository));
  // Without the bound the home folder's repository would swallow it.
  EXPECT_TRUE(open_repo(Location{project.root, {}}).ok());
  // Set-up gives the project a repository of its own.
  ASSERT_TRUE(initialize(project, std::nullopt).ok());
  EXPECT_TRUE(fs::is_directory(project.root / ".git"));
  // A project that is the home folder itself still finds its own.
  EXPECT_TRUE(open_repo(Location{home, home}).ok());
}

TEST_F(HistoryTest, BranchHeadAndTarget) {
  git_ok({"init", "-q"});
  auto repo = open_repo(location());
  ASSERT_TRUE(repo.ok());
  // HEAD already names its branch before the first commit, so branch succeeds while head is null.
  EXPECT_EQ(*branch(repo->get()), "refs/heads/main");
  EXPECT_EQ(head(repo->get()), nullptr);
  // The target text is the branch, a colon, and either None or Some with the full commit id, so it
  // changes with a new commit as well as with a switch of branch.
  EXPECT_EQ(*target(location()), "refs/heads/main:None");

  write("a.txt", "a");
  git_ok({"add", "a.txt"});
  git_ok({"commit", "-q", "-m", "one"});
  const std::string hex = git_ok({"rev-parse", "HEAD"});
  EXPECT_EQ(*target(location()), "refs/heads/main:Some(" + hex + ")");

  git_ok({"checkout", "-q", "--detach"});
  EXPECT_EQ(target(location()).error(), kDetachedHead);
}

// The comparisons are of the returned handles themselves: equal means the very same lock, not
// merely an equal state.
TEST_F(HistoryTest, OneLockPerRepositoryFromTheFirstCall) {
  // Before the repository exists, and after set-up created it: one lock.
  auto before = mutex(location());
  ASSERT_TRUE(initialize(location(), std::nullopt).ok());
  EXPECT_EQ(mutex(location()), before);

  // Two projects inside one enclosing repository share it; another
  // repository has its own.
  const Location a{root / "a", sandbox.path("home")};
  const Location b{root / "b", sandbox.path("home")};
  fs::create_directories(a.root);
  fs::create_directories(b.root);
  EXPECT_EQ(mutex(a), before);
  EXPECT_EQ(mutex(b), before);
  const Location other{sandbox.make_dir("other"), sandbox.path("home")};
  EXPECT_NE(mutex(other), before);
}

TEST_F(HistoryTest, FallbackSignature) {
  auto signature = default_signature();
  ASSERT_TRUE(signature.ok());
  EXPECT_STREQ(signature->get()->name, "Lumora");
  EXPECT_EQ(std::string(signature->get()->email), kFallbackEmail);
}

}  // namespace
}  // namespace lumora::history
