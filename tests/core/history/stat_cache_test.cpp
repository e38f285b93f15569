// The stat cache of blob ids: when it may vouch for a file unread, that a
// damaged file is never half trusted, and that a checkpoint through it
// records exactly what one reading every file records.
#include "core/history/stat_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/history/capture.h"
#include "core/history/state.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

using testing::HistoryTest;
namespace fs = std::filesystem;

// Computes the id git would give these bytes as a blob, without storing an object, so the tests
// have an expected value that does not come from the cache.
git_oid blob_id(std::string_view bytes) {
  git_oid id;
  EXPECT_EQ(git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB), 0);
  return id;
}

// lstat describes a symbolic link itself and not the file it points to.
struct stat status_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

// An entry is trusted when the recorded status equals the present one and the hash was taken
// clearly later than the file's times. A hash taken too close to a write could belong to content
// that was replaced without a visible change of the times.
TEST(StatCacheTest, TrustsOnlyAnUnchangedStatusHashedWellAfterItsTimes) {
  struct stat st {};
  st.st_dev = 1;
  st.st_ino = 2;
  st.st_mode = S_IFREG | 0644;
  st.st_size = 10;
  // Seconds and nanoseconds. Both times lie in second 1000, from which the hashing times in the
  // table are counted.
  st.st_mtim = {1000, 5};
  st.st_ctim = {1000, 7};
  const git_oid id = blob_id("0123456789");
  struct Case {
    const char* name;
    void (*change)(struct stat&);
    std::int64_t hashed_at;
    bool trusted;
  };
  // With the file's times in second 1000, hashing in 1000, 1001 or 1002 is too early and 1003 is
  // the first that counts. The later rows hash at 2000, so that the age is no obstacle, and alter
  // the status.
  const Case cases[] = {
      {"unchanged, hashed long after", [](struct stat&) {}, 2000, true},
      {"hashed in the same second as written", [](struct stat&) {}, 1000, false},
      {"hashed the next second", [](struct stat&) {}, 1001, false},
      {"hashed two seconds after", [](struct stat&) {}, 1002, false},
      {"hashed three seconds after", [](struct stat&) {}, 1003, true},
      {"status changed only recently", [](struct stat& s) { s.st_ctim = {1999, 7}; }, 2000, false},
      {"other size", [](struct stat& s) { s.st_size = 11; }, 2000, false},
      {"other inode", [](struct stat& s) { s.st_ino = 3; }, 2000, false},
      {"other device", [](struct stat& s) { s.st_dev = 9; }, 2000, false},
      {"other mode", [](struct stat& s) { s.st_mode = S_IFREG | 0755; }, 2000, false},
      {"other modification nanoseconds", [](struct stat& s) { s.st_mtim.tv_nsec = 6; }, 2000, false},
      {"other change nanoseconds", [](struct stat& s) { s.st_ctim.tv_nsec = 8; }, 2000, false},
  };
  for (const Case& c : cases) {
    // The change goes into the cached copy, while the lookup below uses the original status, as if
    // the file had changed since it was hashed.
    struct stat cached = st;
    c.change(cached);
    const StatCache cache{{"a.tex", CachedBlob{stat_data(cached), id, c.hashed_at}}};
    const git_oid* found = trusted_blob(cache, "a.tex", st);
    EXPECT_EQ(found != nullptr, c.trusted) << c.name;
    if (found) {
      EXPECT_TRUE(git_oid_equal(found, &id)) << c.name;
    }
    // A path without an entry gives null, even when its status equals that of a cached file.
    EXPECT_EQ(trusted_blob(cache, "b.tex", st), nullptr) << c.name;
  }
}

TEST(StatCacheTest, ADamagedFileReadsAsEmpty) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = 3;
  // The name with a folder and a space checks that the text format does not split a path at the
  // space.
  const StatCache cache{{"dir/a b.tex", CachedBlob{stat_data(st), blob_id("abc"), 42}},
                        {"z.tex", CachedBlob{stat_data(st), blob_id("xyz"), 43}}};
  const std::string text = stat_cache_text(cache);
  const StatCache back = parse_stat_cache(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("dir/a b.tex").status, cache.at("dir/a b.tex").status);
  EXPECT_TRUE(git_oid_equal(&back.at("z.tex").id, &cache.at("z.tex").id));
  EXPECT_EQ(back.at("z.tex").hashed_at, 43);

  std::string flipped = text;
  // Flips the lowest bit of one byte just after the file name, so the length and layout of the
  // text stay the same and only its content is wrong.
  flipped[flipped.find("z.tex") + 7] ^= 1;
  // Half the text, the text without its last byte, one flipped bit, nothing, and foreign text. The
  // result has to be an empty cache rather than the entries that still look readable, because a
  // wrong id would make a changed file pass as unchanged.
  for (const std::string& damaged : {text.substr(0, text.size() / 2), text.substr(0, text.size() - 1), flipped,
                                     std::string(), std::string("garbage\n")})
    EXPECT_TRUE(parse_stat_cache(damaged).empty()) << damaged;
}

// The history's own answer through the cache must equal reading every file.
void expect_patch_as_without_cache(const Location& location) {
  auto captured = capture(location);
  ASSERT_TRUE(captured.ok()) << captured.error();
  // snapshot_patch takes over the captured files and so is the reference; capture_patch below
  // makes its own pass and may use the stored ids.
  auto read_all = snapshot_patch(location, std::move(*captured));
  ASSERT_TRUE(read_all.ok()) << read_all.error();
  auto cached = capture_patch(location);
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ(*cached, *read_all);
}

TEST_F(HistoryTest, ACheckpointThroughTheCacheRecordsWhatReadingEveryFileDoes) {
  git_repository({{"main.tex", "v1"}, {"main.pdf", "%PDF-1"}, {".config/settings", "s"}, {"gone.tex", "g"},
                  {"run.sh", "echo"}, {".gitignore", "*.bak\n"}});
  ASSERT_TRUE(checkpoint(location(), "first").ok());
  // Entries hashed long ago, so that the cache vouches for every file.
  StatCache aged = load_stat_cache(root);
  ASSERT_EQ(aged.size(), 5u);  // the walk's files; .config/settings is read on its own
  for (auto& [path, entry] : aged) {
    const git_oid id = blob_id(read(path));
    EXPECT_TRUE(git_oid_equal(&entry.id, &id)) << path;
    // The files were written moments ago, so their real entries are still too fresh to be trusted.
    // Adding 100 seconds moves them past that margin.
    entry.hashed_at += 100;
  }
  ASSERT_TRUE(save_stat_cache(root, aged).ok());
  expect_patch_as_without_cache(location());

  // The new text is as long as the old, six bytes, so the size does not give the change away and
  // the times have to.
  write("main.pdf", "%PDF-2");
  write("figure.pdf", "%PDF-the user's own");
  write("draft.bak", "ignored");
  write("new.tex", "new");
  fs::remove(root / "gone.tex");
  fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  expect_patch_as_without_cache(location());
  auto patch = capture_patch(location());
  ASSERT_TRUE(patch.ok());
  // A deleted file appears with nullopt, and run.sh with its old text because its mode changed.
  // draft.bak is missing as it matches *.bak, while main.pdf is included even though main.tex lies
  // beside it, because it is already tracked.
  EXPECT_EQ(*patch, (Patch{{"figure.pdf", std::string("%PDF-the user's own")},
                           {"gone.tex", std::nullopt},
                           {"main.pdf", std::string("%PDF-2")},
                           {"new.tex", std::string("new")},
                           {"run.sh", std::string("echo")}}));
}

TEST_F(HistoryTest, TwoNamesThatReadAsOnePathAreBothReadAndNeverVouchedFor) {
  // A name that is not UTF-8 reads with U+FFFD in place of each bad byte.
  const std::string tracked = "caf\xEF\xBF\xBD.tex";
  const std::string untracked = "note\xEF\xBF\xBD.tex";
  git_repository({{"main.tex", "m"}, {tracked, "tracked"}});
  ASSERT_TRUE(checkpoint(location(), "first").ok());
  StatCache aged = load_stat_cache(root);
  ASSERT_TRUE(aged.contains(tracked));
  // Aged so that the tracked file's entry would be trusted; what has to prevent it is the second
  // file with the same reading.
  for (auto& [path, entry] : aged) entry.hashed_at += 100;
  ASSERT_TRUE(save_stat_cache(root, aged).ok());

  // Reads as the same path as the tracked file. The two files after it collide with each other
  // instead, under a name that is not tracked.
  write("caf\xFF.tex", "twin of a tracked file");
  write("note\xFE.tex", "one");
  write("note\xFF.tex", "two");
  expect_patch_as_without_cache(location());
  ASSERT_TRUE(checkpoint(location(), "second").ok());
  const StatCache after = load_stat_cache(root);
  // Neither shared path may keep an entry, since one id cannot stand for two files. main.tex shows
  // that the rest of the cache is still written.
  EXPECT_FALSE(after.contains(tracked));
  EXPECT_FALSE(after.contains(untracked));
  EXPECT_TRUE(after.contains("main.tex"));
  expect_clean_repository();
}

TEST_F(HistoryTest, AFileRewrittenInTheSameSecondAtTheSameSizeIsStillRecorded) {
  git_repository({{"main.tex", "version 1"}, {"other.tex", "o"}});
  write("main.tex", "version 2");
  ASSERT_TRUE(checkpoint(location(), "second").ok());
  EXPECT_EQ(show("HEAD:main.tex"), "version 2");

  // Rewritten at once with as many bytes. On a file system whose clock ticks
  // coarsely the status would not change at all: make the cache hold the new
  // status, as such a file system would have it, beside the old content's id.
  write("main.tex", "version 3");
  StatCache cache = load_stat_cache(root);
  ASSERT_TRUE(cache.contains("main.tex"));
  // Status and size now match the file on disk while the id is still that of "version 2". What is
  // left to reject the entry is its hashing time, too close to the file's own times.
  cache.at("main.tex").status = stat_data(status_of(root / "main.tex"));
  ASSERT_TRUE(save_stat_cache(root, cache).ok());

  auto recorded = checkpoint(location(), "third");
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  // A checkpoint can succeed without recording a version, so success alone is not enough: the
  // result must also hold a value.
  ASSERT_TRUE(recorded->has_value());
  EXPECT_EQ(show("HEAD:main.tex"), "version 3");
  expect_clean_repository();
}

}  // namespace
}  // namespace lumora::history
