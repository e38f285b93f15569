#include "desktop/scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;

// allowed/            the scope's folder
//   doc.tex
//   .secret           hidden: not covered by the folder grant
//   sub/
//   link-out  -> ../outside          (folder link leaving the scope)
//   link-file -> ../outside/data.txt (file link leaving the scope)
//   link-in   -> sub                 (link staying inside)
//   dangling  -> ../outside/new.txt  (link to a file not yet created)
// outside/
//   data.txt
//   picked.txt        granted alone, as a dialog pick
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(sandbox.root());
    sandbox.write_file("allowed/doc.tex", "x");
    sandbox.write_file("allowed/.secret", "s");
    sandbox.make_dir("allowed/sub");
    sandbox.write_file("outside/data.txt", "d");
    sandbox.write_file("outside/picked.txt", "p");
    fs::create_directory_symlink("../outside", root / "allowed/link-out");
    fs::create_symlink("../outside/data.txt", root / "allowed/link-file");
    fs::create_directory_symlink("sub", root / "allowed/link-in");
    fs::create_symlink("../outside/new.txt", root / "allowed/dangling");
    scope.folders.push_back(root / "allowed");
    scope.files.push_back(root / "outside/picked.txt");
  }

  lumora::testing::Sandbox sandbox;
  fs::path root;
  FileScope scope;
};

struct Case {
  std::string path;           // relative to the sandbox root
  std::string canonical;      // expected canonical path relative to the root; "" when refused
};

class ScopeTableTest : public ScopeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ScopeTableTest, ChecksCanonicalPath) {
  const Case& c = GetParam();
  Result<fs::path> checked = scope_check(scope, root / c.path);
  if (c.canonical.empty()) {
    ASSERT_FALSE(checked.ok()) << c.path << " -> " << checked->string();
    EXPECT_EQ(checked.error(), std::string(kOutsideScope) + (root / c.path).string());
  } else {
    ASSERT_TRUE(checked.ok()) << c.path << ": " << checked.error();
    EXPECT_EQ(checked.value(), root / c.canonical);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ScopeTableTest,
    ::testing::Values(
        Case{"allowed", "allowed"}, Case{"allowed/doc.tex", "allowed/doc.tex"},
        Case{"allowed/sub/../doc.tex", "allowed/doc.tex"}, Case{"allowed/./sub", "allowed/sub"},
        // Files and folders not created yet: the existing parent decides.
        Case{"allowed/new.tex", "allowed/new.tex"}, Case{"allowed/new/deeper/file.tex", "allowed/new/deeper/file.tex"},
        // ".." that leaves the scope, directly or after a missing folder.
        Case{"allowed/../outside/data.txt", ""}, Case{"allowed/sub/../../outside/data.txt", ""},
        Case{"allowed/missing/../../outside/data.txt", ""},
        // Links are followed: out of the scope is refused, inside is fine.
        Case{"allowed/link-out/data.txt", ""}, Case{"allowed/link-out", ""}, Case{"allowed/link-file", ""},
        Case{"allowed/link-out/new.txt", ""}, Case{"allowed/dangling", ""},
        Case{"allowed/link-in/new.tex", "allowed/sub/new.tex"},
        // Hidden names below a folder grant are not covered.
        Case{"allowed/.secret", ""}, Case{"allowed/.git/config", ""},
        // A dialog grant covers that file alone.
        Case{"outside/picked.txt", "outside/picked.txt"}, Case{"outside/data.txt", ""}, Case{"outside", ""}));

TEST_F(ScopeTest, RelativeAndEmptyPathsAreRefused) {
  EXPECT_EQ(scope_check(scope, "allowed/doc.tex").error(), std::string(kPathNotAbsolute) + "allowed/doc.tex");
  EXPECT_EQ(scope_check(scope, "").error(), std::string(kPathNotAbsolute));
}

TEST_F(ScopeTest, CanonicalTargetResolvesLinkAtTheEnd) {
  Result<fs::path> target = canonical_target(root / "allowed/dangling");
  ASSERT_TRUE(target.ok()) << target.error();
  EXPECT_EQ(target.value(), root / "outside/new.txt");
}

TEST_F(ScopeTest, LinkLoopsFail) {
  fs::create_symlink("loop-b", root / "allowed/loop-a");
  fs::create_symlink("loop-a", root / "allowed/loop-b");
  EXPECT_FALSE(canonical_target(root / "allowed/loop-a").ok());
  EXPECT_FALSE(scope_check(scope, root / "allowed/loop-a").ok());
}

TEST_F(ScopeTest, StateGrowsWithGrants) {
  ScopeState state(scope);
  EXPECT_FALSE(state.check(root / "outside/data.txt").ok());
  state.allow_file(root / "outside/data.txt");
  EXPECT_TRUE(state.check(root / "outside/data.txt").ok());
  EXPECT_FALSE(state.check(root / "outside/other.txt").ok());
  state.allow_folder(root / "outside");
  EXPECT_TRUE(state.check(root / "outside/other.txt").ok());
  state.allow_folder(root / "outside");
  EXPECT_EQ(state.snapshot().folders.size(), 2u);
}

TEST_F(ScopeTest, DefaultScopeKeepsExistingFoldersCanonical) {
  sandbox.make_dir("home/Documents");
  const FileScope made =
      default_scope(root / "home", {root / "home/Documents", root / "missing", root / "allowed/link-in", "relative"});
  ASSERT_EQ(made.folders.size(), 3u);
  EXPECT_EQ(made.folders[0], root / "home");
  EXPECT_EQ(made.folders[1], root / "home/Documents");
  EXPECT_EQ(made.folders[2], root / "allowed/sub");
  EXPECT_TRUE(made.files.empty());
}

}  // namespace
}  // namespace lumora::desktop
