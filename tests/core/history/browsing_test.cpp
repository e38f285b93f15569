// Browsing: paging counts only versions that change the document, labels,
// differences, a file at a version, and the label name rules.
#include "core/history/browsing.h"

#include <gtest/gtest.h>

#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;
using testing::HistoryTest;

TEST_F(HistoryTest, AnEmptyRepositoryListsNothing) {
  git_ok({"init", "-q"});
  // Before the first commit HEAD names no commit, which has to give an empty list and not an
  // error, also when three versions are to be skipped.
  for (std::uint32_t limit : {0u, 1u, 50u}) EXPECT_TRUE(history_list(location(), limit, 3)->empty());
}

TEST_F(HistoryTest, PagesCountOnlyDocumentVersions) {
  git_ok({"init", "-q"});
  // The project is a subdirectory of the repository, so commits that touch only files beside it
  // are not versions of the document.
  const Location paper{root / "paper", sandbox.path("home")};
  std::vector<std::string> versions;
  for (int i = 1; i <= 5; ++i) {
    write("paper/main.tex", "version " + std::to_string(i));
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "doc " + std::to_string(i)});
    versions.push_back(git_ok({"rev-parse", "HEAD"}));
    // A commit outside the project follows each document version, so a page that counted every
    // commit would land elsewhere.
    write("outside.txt", "noise " + std::to_string(i));
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "noise " + std::to_string(i)});
  }
  // Newest first, the document versions are 5, 4, 3, 2, 1. Skipping two and taking two gives 3 and
  // 2, which are versions[2] and versions[1].
  auto page = history_list(paper, 2, 2);
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].id, versions[2]);
  EXPECT_EQ((*page)[1].id, versions[1]);
  // Paths are relative to the project, without the "paper/" prefix that the repository uses.
  EXPECT_EQ((*page)[0].changed_files, (std::vector<std::string>{"main.tex"}));
  EXPECT_EQ((*page)[0].message, "doc 3\n");
  // A limit of zero means no entries, not an unlimited list.
  EXPECT_TRUE(history_list(paper, 0, 0)->empty());
  // The root commit lists every file of its tree under the prefix.
  auto all = history_list(paper, 50, 0);
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(all->back().changed_files, (std::vector<std::string>{"main.tex"}));
}

TEST_F(HistoryTest, LabelsAreTagsOnCommits) {
  git_repository({{"main.tex", "one"}});
  const std::string first = git_ok({"rev-parse", "HEAD"});
  ASSERT_TRUE(history_add_label(location(), first, "draft").ok());
  // An annotated tag points to a tag object and not directly to the commit, so listing has to
  // follow it to find the version it labels.
  git_ok({"tag", "-a", "annotated", "-m", "a tag object"});
  auto listed = history_list(location(), 10, 0);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().labels, (std::vector<std::string>{"annotated", "draft"}));
  // The label is a lightweight tag: its name leads straight to the commit, where an annotated one
  // would print "tag".
  EXPECT_EQ(git_ok({"cat-file", "-t", "draft"}), "commit");

  // A name already in use is refused, even for the same commit. Only the start of the error is
  // compared, as more detail may follow.
  EXPECT_TRUE(history_add_label(location(), first, "draft").error().starts_with(kCreateLabelFailed));
  EXPECT_TRUE(history_remove_label(location(), "absent").error().starts_with(kLabelNotFound));
  // Names that are not tag names, or that would leave refs/tags/, are refused.
  for (const char* bad : {"", "../heads/main", "a..b", "-x", "has space", "x.lock", "a/", "~1", "x^"}) {
    EXPECT_TRUE(history_add_label(location(), first, bad).error().starts_with(kCreateLabelFailed)) << bad;
    EXPECT_TRUE(history_remove_label(location(), bad).error().starts_with(kLabelNotFound)) << bad;
  }
  // The branch must have survived the removals above; its name depends on git's configured
  // default, so either one will do.
  EXPECT_TRUE(git({"rev-parse", "--verify", "-q", "refs/heads/main"}).ok || git({"rev-parse", "--verify", "-q", "refs/heads/master"}).ok);
  ASSERT_TRUE(history_remove_label(location(), "draft").ok());
  EXPECT_EQ(git_ok({"tag"}), "annotated");
}

TEST_F(HistoryTest, DiffsAndFilesAtAVersion) {
  // The length of 6 is given because the content holds a zero byte, at which a plain literal would
  // end. That byte also makes the file binary.
  git_repository({{"main.tex", "one\n"}, {"fig.png", std::string("\x89PNG\0a", 6)}, {"old.tex", "old\n"}});
  const std::string first = git_ok({"rev-parse", "HEAD"});
  write("main.tex", "two\n");
  write("fig.png", std::string("\x89PNG\0b", 6));
  fs::remove(root / "old.tex");
  write("new.tex", "new\n");
  git_ok({"add", "-A"});
  git_ok({"commit", "-q", "-m", "second"});
  const std::string second = git_ok({"rev-parse", "HEAD"});

  auto diffs = history_diff(location(), first, second);
  ASSERT_TRUE(diffs.ok()) << diffs.error();
  Json all = Json::array();
  for (const auto& d : *diffs) all.push_back(file_diff_json(d));
  // Comparing the whole text also fixes the order by path. A null stands for a side that does not
  // exist, or for both sides of a binary file, which is still listed as modified.
  EXPECT_EQ(all.dump(),
            R"([{"file_path":"fig.png","new_content":null,"old_content":null,"status":"modified"},)"
            R"({"file_path":"main.tex","new_content":"two\n","old_content":"one\n","status":"modified"},)"
            R"({"file_path":"new.tex","new_content":"new\n","old_content":null,"status":"added"},)"
            R"({"file_path":"old.tex","new_content":null,"old_content":"old\n","status":"deleted"}])");
  // With the versions swapped, index 2 is still new.tex, which now exists only on the old side.
  EXPECT_EQ(history_diff(location(), second, first)->at(2).status, "deleted");

  EXPECT_EQ(*history_file_at(location(), first, "main.tex"), "one\n");
  // Three different refusals: a path the version lacks, a binary file, and a path that leaves the
  // project.
  EXPECT_TRUE(history_file_at(location(), first, "new.tex").error().starts_with(kFileNotInSnapshot));
  EXPECT_EQ(history_file_at(location(), first, "fig.png").error(), kBinaryFile);
  EXPECT_EQ(history_file_at(location(), first, "../x").error(), kInvalidDocumentPath);

  // "xyz" is not hexadecimal and 41 digits exceed a full 40-digit id, so both are malformed. "abc"
  // is well formed but names no commit, which is a separate error.
  EXPECT_TRUE(history_diff(location(), "xyz", second).error().starts_with(kInvalidFromId));
  EXPECT_TRUE(history_diff(location(), first, std::string(41, 'a')).error().starts_with(kInvalidToId));
  EXPECT_TRUE(history_diff(location(), "abc", second).error().starts_with(kCommitNotFound));
  EXPECT_TRUE(history_file_at(location(), "q", "main.tex").error().starts_with(kInvalidSnapshotId));
}

}  // namespace
}  // namespace lumora::history
