// A project folder received from someone else: its ".lumora" is outside input.
// A planted journal or a kept-set folder that is a link must never remove or
// move anything outside the project, nor lose the user's files inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/sync/folder_state.h"
#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

// A journal as the code writes it, every field given.
struct JournalFields {
  // Cases set single fields with designated initializers, which C++ accepts only in declaration
  // order: a reordered field here breaks calls such as the one that gives device, inode and
  // new_entries together.
  int version = 2;
  std::string phase = "moving-in";
  std::string staging = ".scrivora-staging-1700000000000";
  std::uint64_t device = 1;
  std::uint64_t inode = 1;
  std::string replaced = "20240101-000000-000";
  std::vector<std::string> old_entries = {};
  std::vector<std::string> new_entries = {};
  std::string link = {};
};

// File names, the staging name and the link text go in as base64, while version, phase and the two
// identity numbers stay plain JSON. Nothing is checked here, so a case can write a staging name of
// ".." in the same form as a proper one.
std::string journal_text(const JournalFields& f) {
  // The list starts as an array, so a case without entries still writes an empty array for "old"
  // or "new".
  const auto names = [](const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const std::string& name : list) out.push_back(base64_encode(name));
    return out;
  };
  Json j = Json::object();
  j["version"] = f.version;
  j["phase"] = f.phase;
  j["staging"] = base64_encode(f.staging);
  j["stagingDevice"] = f.device;
  j["stagingInode"] = f.inode;
  j["replaced"] = base64_encode(f.replaced);
  j["old"] = names(f.old_entries);
  j["new"] = names(f.new_entries);
  j["link"] = base64_encode(f.link);
  return j.dump();
}

// The tests share one pattern: plant something inside the project, take around() and project() as
// they are, run a command, then compare both again. The snapshots belong after the planting, since
// some cases also add files to the outside folder.
class HostileFolder : public testing::SyncFixture {
 protected:
  // world/home/notes.txt, world/Documents/Lumora/Other/main.tex and the
  // received project world/Documents/Lumora/Hostile; world/outside is where
  // planted links point.
  fs::path world, root, outside;
  // The server's copy of this project holds "theirs" in main.tex and the local one holds "mine",
  // so the content alone tells which side a file came from.
  std::string id;
  const Tree project_files = {{"main.tex", "mine"}, {"chapters/one.tex", "one"}, {"refs.bib", "bib"}};

  // Runs before each test, so every test gets its own world and server project. The project is not
  // linked yet: a test that needs a link file writes it itself.
  void SetUp() override {
    world = sandbox.make_dir("world");
    testing::write_tree(world, {{"home/notes.txt", "notes"},
                                {"home/.ssh/id_ed25519", "secret"},
                                {"Documents/Lumora/Other/main.tex", "other project"},
                                {"outside/keep.txt", "keep"},
                                {"outside/20200101-000000-000/x", "stamped"}});
    outside = world / "outside";
    // With keep.txt and the stamped folder this makes 15 entries in the outside folder, more than
    // the 13 sets the pruning test starts from. Pruning that went through a planted link would
    // find plenty to remove here, and the stamped folder even has the name of a kept set.
    for (int i = 0; i < 13; ++i) testing::write_tree(outside, {{"file-" + std::to_string(i), std::to_string(i)}});
    root = world / "Documents/Lumora/Hostile";
    testing::write_tree(root, project_files);
    id = service->add_project("Hostile", testing::make_zip_files({{"main.tex", "theirs"}}));
  }

  // Everything outside the project, byte for byte.
  Tree around() const {
    // Keys are paths relative to the world folder, so one prefix takes the project out and leaves
    // its neighbour Other, the home folder and the outside folder in the comparison.
    Tree tree = testing::read_tree(world);
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with("Documents/Lumora/Hostile"); });
    return tree;
  }
  // The state folder is left out because setting a journal aside changes it by design. The link
  // file stays in, so a command that wrote or removed it would show up as a difference.
  Tree project() const { return testing::without(testing::read_tree(root), {".lumora"}); }

  void plant(const std::string& text) {
    fs::create_directories(root / ".lumora");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // command that follows reads the whole journal. The text goes in as given, which lets a case
    // plant something that is not JSON.
    std::ofstream(root / ".lumora" / kJournalFile, std::ios::binary) << text;
  }
  std::vector<std::string> set_aside() const { return set_aside_journals(root); }
};

TEST_F(HostileFolder, AJournalThatDoesNotFitIsSetAsideAndNothingMoves) {
  // The arranging step is stored and not run at once, because it has to act on the project folder
  // that the loop rebuilds for its case.
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"staging ..", [&] { plant(journal_text({.staging = "..", .new_entries = {"main.tex"}})); }},
      {"staging .", [&] { plant(journal_text({.staging = ".", .new_entries = {"main.tex"}})); }},
      {"staging ../..", [&] { plant(journal_text({.staging = "../.."})); }},
      {"kept set outside", [&] { plant(journal_text({.replaced = "../../../outside", .old_entries = {"keep.txt"}})); }},
      {"entry ..", [&] { plant(journal_text({.old_entries = {".."}})); }},
      {"entry .", [&] { plant(journal_text({.new_entries = {"."}})); }},
      {"entry with a slash", [&] { plant(journal_text({.new_entries = {"chapters/one.tex"}})); }},
      {"entry .git", [&] { plant(journal_text({.new_entries = {".git"}})); }},
      {"unknown phase", [&] { plant(journal_text({.phase = "deleting"})); }},
      {"old version",
       [&] {
         // Written out by hand because this form lacks the staging device and inode, which
         // journal_text puts into every journal.
         plant(R"({"version":1,"phase":"moving-in","staging":"Li4=","replaced":"","old":[],"new":["bWFpbi50ZXg="],"link":""})");
       }},
      {"not json", [&] { plant("{\"phase\": "); }},
      // A staging folder planted beside the journal, with the user's files named as moved in.
      {"planted staging folder",
       [&] {
         // The journal keeps the default device 1 and inode 1, while the folder made here gets its
         // numbers from the file system. The name fits, but the identity does not, and the three
         // entries are the user's own files.
         testing::write_tree(root, {{".scrivora-staging-1700000000000/x", "x"}});
         plant(journal_text({.new_entries = {"main.tex", "chapters", "refs.bib"}}));
       }},
      // The staging folder a link to a folder outside, even with the target's own numbers.
      {"staging folder is a link",
       [&] {
         fs::create_directory_symlink(outside, root / ".scrivora-staging-1700000000000");
         struct stat st {};
         // stat on the target gives the same numbers as stat through the link. A check that
         // follows links would therefore find a perfect match; only a look at the link itself
         // tells the two apart.
         ASSERT_EQ(::stat(outside.c_str(), &st), 0);
         plant(journal_text({.device = st.st_dev, .inode = st.st_ino, .new_entries = {"main.tex"}}));
       }},
      // Rolled forward once the link matches: the staging ".." must not be removed then either.
      {"linking with staging ..",
       [&] {
         // The link file has to exist before the journal is planted, since the journal's link
         // field is read back from it and must hold exactly the same text.
         ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Hostile", 1, 1, std::nullopt}).ok());
         plant(journal_text({.phase = "linking", .staging = "..", .link = testing::read_tree(root)[".scrivora-sync.json"]}));
       }},
      {"journal is a link",
       [&] {
         testing::write_tree(outside, {{"journal.json", journal_text({.staging = ".."})}});
         fs::create_directories(root / ".lumora");
         // The target is written before the snapshots are taken, so the comparison also proves
         // that the outside file is neither moved nor changed when the link is set aside.
         fs::create_symlink(outside / "journal.json", root / ".lumora" / kJournalFile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // A fresh folder also drops the journal set aside by the previous case; without this the count
    // of exactly one would fail from the second case on.
    fs::remove_all(root, ec);
    testing::write_tree(root, project_files);
    c.arrange();
    const Tree outside_before = around();
    const Tree project_before = project();

    // What the home screen asks of every project card.
    const std::optional<SyncMeta> link = sync_meta(root.native());
    EXPECT_EQ(around(), outside_before);
    EXPECT_EQ(project(), project_before);
    // symlink_status looks at the name itself. A plain exists follows links and would miss a
    // journal link that stayed behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".lumora" / kJournalFile)));
    const std::vector<std::string> aside = set_aside();
    // This has to stop the test on a wrong count, because the next check reads the first element.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with(".lumora/sync-journal.rejected-")) << aside[0];
    EXPECT_EQ(sync_warnings(root.native()), aside);
  }
}

// The home screen reads a card's link and its warnings at once: the warnings
// wait for a settle under way instead of missing the journal it sets aside.
TEST_F(HostileFolder, WarningsWaitForASettleUnderWay) {
  plant(journal_text({.staging = ".."}));
  // Holding the folder lock plays the part of a settle under way in another thread.
  std::optional<FolderLock> busy = FolderLock::wait(root);
  ASSERT_TRUE(busy);
  std::vector<std::string> seen;
  // The thread writes the vector and the test reads it only after join, so no further locking is
  // needed.
  std::thread card([&] { seen = sync_warnings(root.native()); });
  // Gives the thread time to reach the lock. On a slow machine the test still passes, it then
  // merely shows no waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The lock must go before the join: the thread is waiting for it, and joining first would hang
  // both.
  busy.reset();
  card.join();
  // Nothing else has settled the folder up to this point, so the one warning comes from the
  // journal that the thread's own call set aside.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen, set_aside());
}

// Re-download, unlink and upload each start from a rebuilt folder with the same misfit journal.
// One snapshot of the surroundings serves all three, as none of them may change anything there.
TEST_F(HostileFolder, EverySyncCommandSetsAMisfitAsideFirst) {
  const auto arrange = [&] {
    std::error_code ec;
    fs::remove_all(root, ec);
    testing::write_tree(root, project_files);
    plant(journal_text({.staging = ".", .new_entries = {"main.tex"}}));
  };
  // A re-download goes ahead, and the user's file is kept as any replaced file is.
  arrange();
  const Tree outside_before = around();
  Result<DownloadResult> again = redownload_project(env, service->url(), key, id, root.native());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(lumora::testing::read_file(root / "main.tex"), "theirs");
  bool kept = false;
  // The iterator throws if the folder is missing, so a re-download that kept nothing fails here as
  // well.
  for (const auto& set : fs::directory_iterator(root / ".lumora" / kReplacedSets)) {
    if (fs::exists(set.path() / "main.tex")) kept = lumora::testing::read_file(set.path() / "main.tex") == "mine";
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(around(), outside_before);

  arrange();
  const Tree project_before = project();
  Result<bool> unlinked = unlink_project(root.native());
  ASSERT_TRUE(unlinked.ok()) << unlinked.error();
  EXPECT_EQ(project(), project_before);
  EXPECT_EQ(around(), outside_before);

  arrange();
  // The link records base 1 while the upload passes the server's current value, so this is an
  // upload over a server version newer than the linked one.
  ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Hostile", 1, 1, std::nullopt}).ok());
  Result<UploadResult> up =
      upload_project(env, service->url(), key, id, service->project(id)->last_modified, root.native());
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(testing::unzip(service->project(id)->zip).at("main.tex"), "mine");
  EXPECT_EQ(around(), outside_before);
}

// A kept-set folder that is a link (absolute or relative) is refused before
// anything moves: the project stays as it was and the link's target keeps
// every file, pruning included.
TEST_F(HostileFolder, KeptSetFoldersThatAreLinksAreRefused) {
  struct Case {
    std::string what;
    std::string which;
    fs::path target;  // as the link holds it
  };
  // A relative target counts from the folder that holds the link: from .lumora, four steps up pass
  // Hostile, Lumora and Documents and reach the world folder, where the outside folder lies.
  const std::vector<Case> cases = {
      {"sync-replaced absolute", std::string(kReplacedSets), outside},
      {"sync-replaced relative", std::string(kReplacedSets), "../../../../outside"},
      {"sync-conflicts absolute", std::string(kConflictSets), outside},
      {"sync-conflicts relative", std::string(kConflictSets), "../../../../outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(root, ec);
    testing::write_tree(root, project_files);
    fs::create_directories(root / ".lumora");
    fs::create_directory_symlink(c.target, root / ".lumora" / c.which);
    // is_directory follows the link, which proves that the target resolves. A dangling link would
    // test something else.
    ASSERT_TRUE(fs::is_directory(root / ".lumora" / c.which));
    const Tree outside_before = around();
    const Tree project_before = project();
    // The whole error object is compared, so some other input or output error does not pass for
    // the refusal.
    const Error refused = SyncError::io(kept_sets_refused(c.which));
    // Each folder is reached by its own command: a re-download stores replaced files, an
    // overwriting upload stores the server's version.
    if (c.which == kReplacedSets) {
      Result<DownloadResult> again = redownload_project(env, service->url(), key, id, root.native());
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(failure(again), error_object(refused));
    } else {
      // Overwriting the server after a conflict keeps the server's version first.
      ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Hostile", 1, 1, std::nullopt}).ok());
      const std::string server_before = service->project(id)->zip;
      Result<UploadResult> up =
          upload_project(env, service->url(), key, id, service->project(id)->last_modified, root.native());
      ASSERT_FALSE(up.ok());
      EXPECT_EQ(failure(up), error_object(refused));
      EXPECT_EQ(service->project(id)->zip, server_before);
      // The project snapshot was taken before the link file was written, so it has to go again
      // before the comparison.
      fs::remove(root / kLinkFile);
    }
    EXPECT_EQ(around(), outside_before);
    EXPECT_EQ(project(), project_before);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(HostileFolder, PruningRemovesOnlyKeptSetsOfOurs) {
  // The user's own things in the kept-set folder, names that sort first included.
  const Tree users = {{"sync-replaced/0-notes.txt", "n"}, {"sync-replaced/a-folder/x", "x"},
                      {"sync-replaced/1999-old", "o"}, {"sync-replaced/20240101-000000-000-extra", "e"}};
  testing::write_tree(root / ".lumora", users);
  // Makes sets stamped with seconds 00 to 11; for i = 7 the folder is 20240101-000007-000. The
  // re-download adds a thirteenth, which pushes the number over the limit.
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "sync-replaced/20240101-0000%02d-000/f", i);
    testing::write_tree(root / ".lumora", {{name, "set"}});
  }
  ASSERT_TRUE(redownload_project(env, service->url(), key, id, root.native()).ok());
  const Tree after = testing::read_tree(root / ".lumora");
  for (const auto& [path, bytes] : users) EXPECT_EQ(after.count(path), 1u) << path;
  std::size_t sets = 0;
  // Only names of the accepted form count, so the user's four entries neither fill up the limit
  // nor hide a set too many.
  for (const auto& entry : fs::directory_iterator(root / ".lumora" / kReplacedSets)) {
    sets += is_kept_set_name(entry.path().filename().native()) ? 1 : 0;
  }
  EXPECT_EQ(sets, kKeptSets);
}

TEST(KeptSetNames, OnlyTheFormsThisCodeMakes) {
  // A stamp may stand alone, take a counter such as ".2", or take "-server-" with a number and
  // then a counter. The number may be negative, hence the double hyphen in the last name.
  for (const char* name : {"20240101-000000-000", "20240101-000000-000.2", "20240101-000000-000-server-17",
                           "20240101-000000-000-server--17.3"}) {
    EXPECT_TRUE(is_kept_set_name(name)) << name;
  }
  for (const char* name : {"", ".", "..", "2024", "20240101-000000-000-extra", "20240101-000000-000/..",
                           "x20240101-000000-000", "20240101-000000-000.", ".incoming-5"}) {
    EXPECT_FALSE(is_kept_set_name(name)) << name;
  }
  // A staging name is the fixed prefix and digits up to the end: no digits, a letter after them or
  // a further path part make it a misfit.
  EXPECT_TRUE(is_staging_name(".scrivora-staging-1700000000000"));
  for (const char* name : {".", "..", ".scrivora-staging-", ".scrivora-staging-1/..", ".scrivora-staging-1x", "x"}) {
    EXPECT_FALSE(is_staging_name(name)) << name;
  }
}

}  // namespace
}  // namespace lumora::sync
