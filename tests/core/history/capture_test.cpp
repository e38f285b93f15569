// What history records of a project: the path rules, the capture, the files
// HEAD tracks under the document prefix, and the patch against HEAD.
#include "core/history/capture.h"

#include <gtest/gtest.h>

#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

using testing::HistoryTest;
namespace fs = std::filesystem;

TEST_F(HistoryTest, GeneratedAndInternal) {
  // A PDF is build output only beside its .tex source.
  write("main.tex", "doc");
  struct Case {
    const char* path;
    bool generated;
    bool internal;
  };
  const Case cases[] = {
      {".env", true, false},
      {".env.production", true, false},
      {"config/.env.local", true, false},
      {".envrc", false, false},
      {"build.log", true, false},
      {"x.synctex.gz", true, false},
      {"a.run.xml", true, false},
      {"__pycache__/m.pyc", true, true},
      {"slides.nav", true, false},
      {"main.pdf", true, false},
      {"figures/diagram.pdf", false, false},
      {"main.PDF", false, false},
      {"notes.md", false, false},
      {".latexmkrc", false, false},
      {"a/node_modules/b.js", true, true},
      {".lumora/build/main.tex", true, true},
      {".dazazuridur/history-state.json", true, true},
      {"venv/lib.py", true, true},
      {".venv/lib.py", false, false},
      {"myvenv/lib.py", false, false},
      {"target", true, true},
      {"src/.git/config", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generated(root, c.path), c.generated) << c.path;
    EXPECT_EQ(internal(c.path), c.internal) << c.path;
  }
}

TEST_F(HistoryTest, AnUnbornHeadTracksNothing) {
  git_ok({"init", "-q"});
  write("main.tex", "doc");
  write("main.pdf", "%PDF");
  write("main.aux", "aux");
  write("notes/.hidden.txt", "hidden file");
  write(".secret/key", "hidden folder");
  write("ignored.txt", "ignored");
  write(".gitignore", "ignored.txt\n");
  auto captured = capture(location());
  ASSERT_TRUE(captured.ok()) << captured.error();
  FileMap expected{{".gitignore", "ignored.txt\n"}, {"main.tex", "doc"}, {"notes/.hidden.txt", "hidden file"}};
  EXPECT_EQ(*captured, expected);
  auto patch = snapshot_patch(location(), *captured);
  ASSERT_TRUE(patch.ok()) << patch.error();
  EXPECT_EQ(patch->size(), 3u);
  EXPECT_EQ(patch->at("main.tex"), "doc");
}

TEST_F(HistoryTest, TrackedFilesAreCapturedWhateverTheWalkSkips) {
  git_repository({{"main.tex", "v1"}, {"main.pdf", "%PDF-1"}, {".config/settings", "s"}, {"gone.tex", "g"}});
  write("main.pdf", "%PDF-2");
  write("gone.pdf", "%PDF-built");
  write("figure.pdf", "%PDF-the user's own");
  fs::remove(root / "gone.tex");
  write("gone.tex", "g");
  auto captured = capture(location());
  ASSERT_TRUE(captured.ok()) << captured.error();
  FileMap expected{{".config/settings", "s"}, {"figure.pdf", "%PDF-the user's own"}, {"gone.tex", "g"},
                   {"main.pdf", "%PDF-2"}, {"main.tex", "v1"}};
  EXPECT_EQ(*captured, expected);
  EXPECT_FALSE(untracked_output(location(), "main.pdf"));
  EXPECT_TRUE(untracked_output(location(), "gone.pdf"));
  EXPECT_FALSE(untracked_output(location(), "figure.pdf"));
  EXPECT_FALSE(untracked_output(location(), "notes.md"));

  fs::remove(root / "gone.tex");
  captured->erase("gone.tex");
  auto patch = snapshot_patch(location(), *captured);
  ASSERT_TRUE(patch.ok()) << patch.error();
  Patch want{{"figure.pdf", std::string("%PDF-the user's own")}, {"gone.tex", std::nullopt},
             {"main.pdf", std::string("%PDF-2")}};
  EXPECT_EQ(*patch, want);
}

TEST_F(HistoryTest, IgnoredFilesCountOnlyOnceTracked) {
  git_repository({{".gitignore", "*.bak\n"}, {"keep.tex", "k"}});
  write("draft.bak", "untracked and ignored");
  auto captured = capture(location());
  ASSERT_TRUE(captured.ok());
  EXPECT_FALSE(captured->contains("draft.bak"));
  git_ok({"add", "-f", "draft.bak"});
  git_ok({"commit", "-q", "-m", "track it"});
  write("draft.bak", "changed");
  captured = capture(location());
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->at("draft.bak"), "changed");
}

TEST_F(HistoryTest, TheDocumentIsTheFolderBelowThePrefix) {
  const fs::path top = root;
  testing::git_in(top, {"init", "-q"});
  write("notes.txt", "outside the document");
  write("paper/main.tex", "inside");
  write("paper/node_modules/x.js", "internal");
  git_ok({"add", "-A"});
  git_ok({"commit", "-q", "-m", "c"});
  const Location paper{root / "paper", sandbox.path("home")};

  auto repo = open_repo(paper);
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(*prefix(repo->get(), paper.root), "paper");
  Tree tree = head_tree(repo->get());
  auto files = tree_files(repo->get(), paper.root, tree.get());
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, (FileMap{{"main.tex", "inside"}}));

  // A patch never deletes what lies outside the document or inside an
  // internal folder.
  auto patch = snapshot_patch(paper, FileMap{});
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(*patch, (Patch{{"main.tex", std::nullopt}}));
}

TEST_F(HistoryTest, TrackedSymbolicLinksStopTheCapture) {
  git_ok({"init", "-q"});
  write("fig-data.png", "png");
  fs::create_symlink("fig-data.png", root / "fig.png");
  write(".lumora/real", "r");
  fs::create_symlink("real", root / ".lumora" / "link");
  git_ok({"add", "-A"});
  git_ok({"add", "-f", ".lumora"});
  git_ok({"commit", "-q", "-m", "links"});
  EXPECT_EQ(capture(location()).error(), kTrackedSymlink);
  EXPECT_EQ(snapshot_patch(location(), {}).error(), kTrackedSymlink);

  git_ok({"rm", "-q", "--cached", "fig.png"});
  git_ok({"commit", "-q", "-m", "only the internal link remains"});
  EXPECT_TRUE(capture(location()).ok());
}

}  // namespace
}  // namespace lumora::history
