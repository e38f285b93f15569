// Two folders of one cloud project, as on two computers: both sides of every
// conflict survive, whichever way the user settles it.
#include "core/sync/folder_state.h"
#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

class TwoFolders : public testing::SyncFixture {
 protected:
  // The folder as the archive carries it: no link, no state, no repository.
  static Tree content(const fs::path& root) {
    return testing::without(testing::read_tree(root), {".lumora", ".git", std::string(kLinkFile)});
  }
  static std::vector<fs::path> sets(const fs::path& root, std::string_view which) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(root / kStateFolder / which, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path());
    }
    return out;
  }
  Result<UploadResult> upload(const fs::path& root, std::int64_t base) {
    return upload_project(env, service->url(), key, read_sync_meta(root)->project_id, base, root.native());
  }
  std::int64_t base_of(const fs::path& root) { return read_sync_meta(root)->base_last_modified; }
};

TEST_F(TwoFolders, ConflictsKeepBothSides) {
  const fs::path a = folder("A/Paper", {{"main.tex", "v1"}, {"sec/intro.tex", "intro"}, {"main.aux", "aux"}});
  Result<CreateResult> created = create_project(env, service->url(), key, "Paper", a.native());
  ASSERT_TRUE(created.ok()) << created.error();

  // B downloads A's project: the same tree, by-products left behind.
  Result<DownloadResult> downloaded =
      download_project(env, service->url(), key, created->project_id, sandbox.make_dir("B").native());
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  const fs::path b = downloaded->folder;
  Tree a_content = content(a);
  a_content.erase("main.aux");
  EXPECT_EQ(content(b), a_content);

  // B edits and uploads; A, behind, is refused with the server's stamp.
  sandbox.write_file("B/Paper/main.tex", "v2 from B");
  Result<UploadResult> from_b = upload(b, base_of(b));
  ASSERT_TRUE(from_b.ok()) << from_b.error();
  sandbox.write_file("A/Paper/main.tex", "v2 from A");
  Result<UploadResult> refused = upload(a, base_of(a));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(failure(refused)["kind"], "conflict");
  EXPECT_EQ(failure(refused)["currentLastModified"], from_b->last_modified);
  EXPECT_TRUE(sets(a, kConflictSets).empty());

  // A overwrites: B's version is kept in A's sync-conflicts first.
  Result<UploadResult> overwrite = upload(a, failure(refused)["currentLastModified"].get<std::int64_t>());
  ASSERT_TRUE(overwrite.ok()) << overwrite.error();
  const std::vector<fs::path> kept = sets(a, kConflictSets);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_tree(kept[0]).at("main.tex"), "v2 from B");
  EXPECT_EQ(testing::unzip(service->project(created->project_id)->zip).at("main.tex"), "v2 from A");
  EXPECT_EQ(base_of(a), overwrite->last_modified);

  // B is behind now: it edits, is refused, and re-downloads instead; its
  // edits are kept in B's sync-replaced.
  sandbox.write_file("B/Paper/main.tex", "v3 from B");
  Result<UploadResult> refused_b = upload(b, base_of(b));
  ASSERT_FALSE(refused_b.ok());
  EXPECT_EQ(failure(refused_b)["kind"], "conflict");
  Result<DownloadResult> again =
      redownload_project(env, service->url(), key, created->project_id, b.native());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(lumora::testing::read_file(b / "main.tex"), "v2 from A");
  const std::vector<fs::path> replaced = sets(b, kReplacedSets);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(lumora::testing::read_file(replaced[0] / "main.tex"), "v3 from B");
  EXPECT_EQ(base_of(b), overwrite->last_modified);

  // Both folders agree again, and B can upload on top.
  EXPECT_EQ(content(b), testing::without(content(a), {"main.aux"}));
  sandbox.write_file("B/Paper/main.tex", "v4 from B");
  EXPECT_TRUE(upload(b, base_of(b)).ok());
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TwoFolders, OnlyTheLatestTenConflictSetsStay) {
  const fs::path a = folder("A", {{"main.tex", "a"}});
  Result<CreateResult> created = create_project(env, service->url(), key, "Paper", a.native());
  ASSERT_TRUE(created.ok()) << created.error();
  for (int i = 0; i < 12; ++i) {
    const std::int64_t now = service->change_project(
        created->project_id, testing::make_zip_files({{"main.tex", "elsewhere " + std::to_string(i)}}));
    ASSERT_TRUE(upload(a, now).ok()) << i;
  }
  std::vector<fs::path> kept = sets(a, kConflictSets);
  ASSERT_EQ(kept.size(), kKeptSets);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(lumora::testing::read_file(kept.front() / "main.tex"), "elsewhere 2");
  EXPECT_EQ(lumora::testing::read_file(kept.back() / "main.tex"), "elsewhere 11");
}

}  // namespace
}  // namespace lumora::sync
