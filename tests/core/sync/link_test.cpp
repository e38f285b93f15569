// The link file and the search for local copies.
#include <sys/stat.h>

#include <fstream>

#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;

// The link is read strictly. Five fields are needed, as an object or as an array in field order.
// Unknown fields and white space at the end are accepted, while a missing or repeated field, a
// wrong type or further text gives no link at all.
TEST(SyncLink, ReadForm) {
  const std::string ok = R"({"serverUrl":"https://s","projectId":"p","name":"n","baseLastModified":5,"syncedAt":7})";
  // The two numbers differ: the base may be negative, as -3 shows, but the sync time may not. Both
  // must be written as integers, so even 1e3, a whole number in value, is refused.
  const std::vector<std::pair<std::string, std::optional<SyncMeta>>> cases = {
      {ok, SyncMeta{"https://s", "p", "n", 5, 7, std::nullopt}},
      {ok + "\n", SyncMeta{"https://s", "p", "n", 5, 7, std::nullopt}},
      {R"({"serverUrl":"s","projectId":"p","name":"n","baseLastModified":-3,"syncedAt":0,"extra":[1]})",
       SyncMeta{"s", "p", "n", -3, 0, std::nullopt}},
      {R"(["s","p","n",1,2])", SyncMeta{"s", "p", "n", 1, 2, std::nullopt}},
      {R"({"serverUrl":"s","projectId":"p","name":"n","baseLastModified":5})", std::nullopt},
      {R"({"serverUrl":"s","projectId":"p","name":"n","baseLastModified":5,"syncedAt":-1})", std::nullopt},
      {R"({"serverUrl":"s","projectId":"p","name":"n","baseLastModified":1.5,"syncedAt":1})", std::nullopt},
      {R"({"serverUrl":"s","projectId":"p","name":"n","baseLastModified":1e3,"syncedAt":1})", std::nullopt},
      {R"({"serverUrl":"s","projectId":"p","projectId":"q","name":"n","baseLastModified":1,"syncedAt":1})", std::nullopt},
      {R"({"serverUrl":1,"projectId":"p","name":"n","baseLastModified":1,"syncedAt":1})", std::nullopt},
      {ok + "x", std::nullopt},
      {R"(["s","p","n",1])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, meta] : cases) EXPECT_EQ(parse_sync_meta(text), meta) << text;
}

TEST(SyncLink, WrittenFormAndAtomicWrite) {
  lumora::testing::Sandbox sandbox;
  const fs::path root = sandbox.make_dir("p");
  // The values are picked to strain the writer: a letter outside ASCII that stays as it is, quotes
  // that need escaping, a negative base and a time too large for 32 bits.
  const SyncMeta meta{"https://sync.example", "prj-1", "Thèse \"draft\"", -12, 1700000000000, std::nullopt};
  ASSERT_TRUE(write_sync_meta(root, meta).ok());
  EXPECT_EQ(lumora::testing::read_file(root / kLinkFile),
            "{\n  \"serverUrl\": \"https://sync.example\",\n  \"projectId\": \"prj-1\",\n  \"name\": \"Thèse "
            "\\\"draft\\\"\",\n  \"baseLastModified\": -12,\n  \"syncedAt\": 1700000000000\n}");
  EXPECT_EQ(read_sync_meta(root), meta);
  // Nothing else is left beside it.
  EXPECT_EQ(testing::read_tree(root).size(), 1u);

  // Writing does not create the project folder: a missing one is an error, not a new folder.
  Status missing = write_sync_meta(root / "absent", meta);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(failure(missing)["kind"], "io");
  EXPECT_TRUE(missing.error().starts_with("failed to write sync metadata: "));
}

TEST(SyncLink, MetaCommandAnswersNullWithoutALink) {
  lumora::testing::Sandbox sandbox;
  const fs::path plain = sandbox.make_dir("plain");
  const fs::path odd = sandbox.make_dir("odd");
  // A folder under the link file's name exists but cannot be read as a file. It has to count as no
  // link, just like a missing file or a missing project.
  fs::create_directories(odd / kLinkFile);
  EXPECT_FALSE(sync_meta(plain.native()));
  EXPECT_FALSE(sync_meta(sandbox.path("missing").native()));
  EXPECT_FALSE(sync_meta(odd.native()));
  // Reading never leaves anything behind in a folder.
  EXPECT_TRUE(testing::read_tree(plain).empty());
}

// Unlinking twice is harmless: the value is true when a link was removed and false when there was
// none. Only a missing project folder is an error.
TEST(SyncLink, Unlink) {
  lumora::testing::Sandbox sandbox;
  const fs::path root = sandbox.make_dir("p");
  ASSERT_TRUE(write_sync_meta(root, SyncMeta{"https://s", "p", "n", 1, 1, std::nullopt}).ok());
  sandbox.write_file("p/main.tex", "x");
  Result<bool> first = unlink_project(root.native());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  Result<bool> second = unlink_project(root.native());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(lumora::testing::read_file(root / "main.tex"), "x");
  Result<bool> missing = unlink_project(sandbox.path("nope").native());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(failure(missing), error_object(SyncError::io("project folder not found: " + sandbox.path("nope").native())));
}

class LocalCopies : public ::testing::Test {
 protected:
  // The sandbox must be declared first: members are initialised in declaration order, and the two
  // folders below are made in it.
  lumora::testing::Sandbox sandbox;
  fs::path dest = sandbox.make_dir("dest");
  fs::path other = sandbox.make_dir("other");

  // The base is fixed at 3, as these tests vary only the server, the id and the sync time.
  void linked(const fs::path& folder, std::string server, std::string id, std::uint64_t synced) {
    fs::create_directories(folder);
    ASSERT_TRUE(write_sync_meta(folder, SyncMeta{std::move(server), std::move(id), "n", 3, synced, std::nullopt}).ok());
  }
  // Turns each candidate into one line of kind, path within the sandbox and sync time, with
  // "linked" added if it has a project id. The order of the search is kept, so the comparisons
  // check it too.
  std::vector<std::string> found(std::string id, std::string name, std::string url, std::vector<std::string> search = {}) {
    std::vector<std::string> out;
    for (const LocalCandidate& c : find_local_candidates(id, name, url, dest.native(), search)) {
      out.push_back(c.kind + " " + fs::path(c.folder).lexically_relative(sandbox.root()).native() + " " +
                    std::to_string(c.synced_at) + (c.project_id ? " linked" : ""));
    }
    return out;
  }
};

// The first two copies match after normalising, though one lacks the scheme and ends in a slash.
// The others must not: one has the host in capitals, the other has spaces in its id.
TEST_F(LocalCopies, LinkedCopiesComeFirstAndAlone) {
  linked(dest / "Thesis", "sync.example/", "p1", 100);
  linked(other / "copy", "https://sync.example", "p1", 200);
  linked(other / "case", "https://SYNC.example", "p1", 300);
  linked(other / "spaced", "https://sync.example", " p1 ", 400);
  // The alias leads to a copy that is already found, and the search below also names the
  // destination a second time. Each copy must still be listed once, the latest sync first: 200
  // before 100.
  fs::create_directory_symlink(other / "copy", dest / "alias");
  EXPECT_EQ(found("p1", "Thesis", "https://sync.example", {other.native(), dest.native()}),
            (std::vector<std::string>{"sameProject other/copy 200 linked", "sameProject dest/Thesis 100 linked"}));
  // Without an id or a URL only names are compared.
  EXPECT_EQ(found("", "Thesis", "https://sync.example"), (std::vector<std::string>{"nameConflict dest/Thesis 100 linked"}));
}

TEST_F(LocalCopies, NameConflicts) {
  // The slash in the wanted name becomes a hyphen in the folder name, so "Thesis/2024" clashes
  // with this entry, even though it is a plain file. It has no link, hence the time 0.
  std::ofstream(dest / "Thesis-2024") << "a file";
  fs::create_directories(dest / "Thesis (2)");
  fs::create_directory_symlink(other, dest / "THESIS-2024-link");
  EXPECT_EQ(found("p9", "Thesis/2024", "https://s"), (std::vector<std::string>{"nameConflict dest/Thesis-2024 0"}));
  EXPECT_TRUE(found("p9", "Thesis", "https://s").empty());
  // Names on Linux are case-sensitive: a download of "Paper" makes its own
  // folder beside an unrelated "paper", so that is no clash.
  fs::create_directories(dest / "paper");
  // The "paper" folder exists by now, and only the spelling with the small letter may report it.
  EXPECT_TRUE(found("p9", "Paper", "https://s").empty());
  EXPECT_EQ(found("p9", "paper", "https://s"), (std::vector<std::string>{"nameConflict dest/paper 0"}));
}

}  // namespace
}  // namespace lumora::sync
