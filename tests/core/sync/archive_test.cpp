// Packing a project folder and extracting archives, the hostile ones too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/sync/archive.h"
#include "core/sync/zip_reader.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::RawEntry;
using testing::Tree;

std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t u32(const std::string& s, std::size_t at) { return u16(s, at) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16); }

class Archive : public testing::SyncFixture {
 protected:
  std::vector<std::string> last_warnings;
  // Packs `root`; the archive's bytes.
  std::string pack(const fs::path& root, std::uint32_t* count = nullptr) {
    const fs::path zip = temp_dir / "out.zip";
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    Result<Packed> packed = pack_project(root, fd, env.emit);
    ::close(fd);
    EXPECT_TRUE(packed.ok()) << (packed.ok() ? "" : packed.error());
    if (count && packed.ok()) *count = packed->file_count;
    if (packed.ok()) last_warnings = packed->warnings;
    std::string bytes = lumora::testing::read_file(zip);
    fs::remove(zip);
    return bytes;
  }
  std::vector<std::string> names(const std::string& zip) {
    std::vector<std::string> out;
    for (const auto& [name, data] : testing::unzip(zip)) out.push_back(name);
    return out;
  }
  // Extracts bytes into a fresh folder.
  Result<std::uint32_t> extract(const std::string& zip, const fs::path& into) {
    const fs::path file = temp_dir / "in.zip";
    std::ofstream(file, std::ios::binary) << zip;
    fs::create_directories(into);
    return extract_zip(file, into, env.emit);
  }
};

TEST_F(Archive, PacksInNameOrderWithoutByProducts) {
  const fs::path root = folder("p", {{".git/config", "x"},
                                     {"Main.aux", "a"},
                                     {"build.log", "l"},
                                     {"figs/plot.pdf", "pdf"},
                                     {"main.tex", "tex"},
                                     {"refs.bib", "bib"}});
  const std::string zip = pack(root);
  // Walk order, not map order: the archive's own order.
  int fd = ::open((temp_dir / "check.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(::write(fd, zip.data(), zip.size()), static_cast<ssize_t>(zip.size()));
  Result<std::vector<ZipEntry>> entries = read_zip_directory(fd);
  ::close(fd);
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> order;
  for (const ZipEntry& e : *entries) order.push_back(e.name());
  EXPECT_EQ(order, (std::vector<std::string>{"build.log", "figs/plot.pdf", "main.tex", "refs.bib"}));
  EXPECT_EQ(events().back(), (SyncProgress{"pack", 4, 4}));
}

TEST_F(Archive, SkipRulesIgnoreLetterCase) {
  const fs::path root = folder("p", {{"__MACOSX/x", "1"},
                                     {".GIT/x", "1"},
                                     {".Lumora/x", "1"},
                                     {".dazazuridur/x", "1"},
                                     {".venv/bin/python", "1"},
                                     {"paper.RUN.XML", "1"},
                                     {"Paper.SyncTeX.gz", "1"},
                                     {"paper.synctex", "kept"},
                                     {"paper.log", "kept"},
                                     {"sub/.scrivora-sync.json", "1"},
                                     {"sub/.git", "a file named .git"},
                                     {".DS_Store", "1"},
                                     {"THUMBS.DB", "1"},
                                     {".radeverovuru/kept", "kept"},
                                     {"empty/", ""}});
  EXPECT_EQ(names(pack(root)), (std::vector<std::string>{".radeverovuru/kept", "paper.log", "paper.synctex"}));
}

TEST_F(Archive, VenvWithItsLib64LinkIsLeftOut) {
  const fs::path root = folder("p", {{"main.tex", "x"}, {".venv/lib/python3.11/site.py", "y"}});
  fs::create_directory_symlink("lib", root / ".venv/lib64");
  std::uint32_t count = 0;
  EXPECT_EQ(names(pack(root, &count)), std::vector<std::string>{"main.tex"});
  EXPECT_EQ(count, 1u);
}

TEST_F(Archive, EmptyFolderGivesAnEmptyArchive) {
  const fs::path root = folder("p", {{".git/HEAD", "x"}, {"a.aux", "x"}});
  std::uint32_t count = 7;
  EXPECT_TRUE(names(pack(root, &count)).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(events(), (std::vector<SyncProgress>{{"pack", 0, 0}}));
}

TEST_F(Archive, LinksAndSpecialFiles) {
  const fs::path root = folder("p", {{"target.tex", "T"}, {"dir/x", "X"}});
  fs::create_symlink("target.tex", root / "alias.tex");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(testing::unzip(pack(root)), (Tree{{"alias.tex", "T"}, {"dir/x", "X"}, {"target.tex", "T"}}));

  fs::create_directory_symlink("dir", root / "dirlink");
  const int fd = ::open((temp_dir / "x.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Result<Packed> packed = pack_project(root, fd, {});
  ::close(fd);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(failure(packed)["kind"], "io");
  EXPECT_TRUE(packed.error().starts_with("failed to read dirlink: ")) << packed.error();
}

// A link out of the project would upload whatever it points at: such links
// are left out and named in the warnings; links inside are packed as before.
TEST_F(Archive, LinksToOutsideTheProjectAreLeftOut) {
  const fs::path outside = folder("outside", {{"id_ed25519", "PRIVATE KEY"}, {"docs/a.txt", "a"}});
  const fs::path root = folder("p", {{"main.tex", "M"}, {"sub/inner.tex", "I"}});
  fs::create_symlink(outside / "id_ed25519", root / "notes.tex");
  fs::create_symlink("../../outside/id_ed25519", root / "sub/relative.tex");
  fs::create_directory_symlink(outside / "docs", root / "docs");
  fs::create_symlink("/nonexistent-lumora-target/x", root / "gone.tex");
  fs::create_symlink("main.tex", root / "alias.tex");
  fs::create_symlink("../main.tex", root / "sub/up.tex");
  const Tree packed = testing::unzip(pack(root));
  EXPECT_EQ(packed, (Tree{{"alias.tex", "M"}, {"main.tex", "M"}, {"sub/inner.tex", "I"}, {"sub/up.tex", "M"}}));
  const std::string left(kLinkLeftOut);
  EXPECT_EQ(last_warnings, (std::vector<std::string>{left + "docs", left + "gone.tex", left + "notes.tex",
                                                     left + "sub/relative.tex"}));
}

TEST_F(Archive, EntryHeadersAreTheSameOnEveryMachine) {
  const fs::path root = folder("p", {{"a\\b.txt", "back"}, {"ü.tex", "u"}, {"plain.tex", "p"}});
  ::chmod((root / "plain.tex").c_str(), 0700);
  const std::string zip = pack(root);
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  std::size_t at = u32(zip, end + 16);
  std::map<std::string, std::uint16_t> flags;
  for (int i = 0; i < u16(zip, end + 10); ++i) {
    ASSERT_EQ(u32(zip, at), 0x02014b50u);
    const std::string name = zip.substr(at + 46, u16(zip, at + 28));
    EXPECT_EQ(u16(zip, at + 4) >> 8, 3) << name;           // made by: Unix
    EXPECT_EQ(u16(zip, at + 6), 20) << name;               // needs 2.0
    EXPECT_EQ(u16(zip, at + 10), 8) << name;               // deflate
    EXPECT_EQ(u16(zip, at + 12), 0) << name;               // 00:00:00
    EXPECT_EQ(u16(zip, at + 14), 0x0021) << name;          // 1980-01-01
    EXPECT_EQ(u32(zip, at + 38) >> 16, 0100644u) << name;  // regular, rw-r--r--
    flags[name] = u16(zip, at + 8);
    at += 46 + u16(zip, at + 28) + u16(zip, at + 30) + u16(zip, at + 32);
  }
  EXPECT_TRUE(flags.contains("a/b.txt"));
  EXPECT_EQ(flags["ü.tex"] & 0x0800, 0x0800);
  EXPECT_EQ(flags["plain.tex"] & 0x0800, 0);
  // The backslash name comes back as a file in a folder.
  const fs::path out = sandbox.path("out");
  ASSERT_TRUE(extract(zip, out).ok());
  EXPECT_EQ(lumora::testing::read_file(out / "a/b.txt"), "back");
}

TEST_F(Archive, PacksWhatUnzipReads) {
  const fs::path root = folder("p", {{"main.tex", std::string(300000, 'x')}, {"sub/图.png", "\x89PNG"}});
  const std::string zip = pack(root);
  const fs::path file = temp_dir / "check.zip";
  std::ofstream(file, std::ios::binary) << zip;
  const fs::path out = sandbox.make_dir("unzipped");
  const std::string command = "cd '" + out.native() + "' && unzip -qq '" + file.native() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::read_tree(out), testing::read_tree(root));
}

struct HostileCase {
  std::string name;
  std::optional<std::string> written;  // where it lands, or nothing
};

TEST_F(Archive, HostileEntriesWriteNothingOutsideOrInternal) {
  const std::vector<HostileCase> cases = {
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {std::string("a\0/../../x", 10), std::nullopt},
      {std::string("ok\0.tex", 7), std::nullopt},
      {"/etc/x", "etc/x"},
      {"C:\\x\\y", "x/y"},
      {"a/./b/../c", "a/c"},
      {"..\\..\\evil", std::nullopt},
      {"a/C:/x", std::nullopt},
      {".git/hooks/post-checkout", std::nullopt},
      {"sub/.git/config", std::nullopt},
      {".dazazuridur/history/config", std::nullopt},
      {".radeverovuru/history.git/HEAD", std::nullopt},
      {".lumora/notes", std::nullopt},
      {"__MACOSX/._main.tex", std::nullopt},
      {".DS_Store", std::nullopt},
      {"x/Thumbs.db", std::nullopt},
      {"thumbs.db", "thumbs.db"},
      {".ds_store", ".ds_store"},
      {".scrivora-sync.json", ".scrivora-sync.json"},
      {".Lumora/kept", ".Lumora/kept"},
  };
  for (const HostileCase& c : cases) {
    const fs::path base = sandbox.make_dir("case");
    const fs::path into = base / "dest";
    Result<std::uint32_t> count = extract(testing::make_zip({RawEntry{c.name, "payload"}}), into);
    ASSERT_TRUE(count.ok()) << c.name;
    const Tree everything = testing::read_tree(base);
    if (c.written) {
      EXPECT_EQ(*count, 1u) << c.name;
      EXPECT_EQ(lumora::testing::read_file(into / *c.written), "payload") << c.name;
      for (const auto& [rel, data] : everything) EXPECT_TRUE(rel.starts_with("dest/")) << c.name << ": " << rel;
    } else {
      EXPECT_EQ(*count, 0u) << c.name;
      EXPECT_EQ(everything, (Tree{{"dest/", ""}})) << c.name;
    }
    fs::remove_all(base);
  }
}

TEST_F(Archive, LinkEntriesBecomePlainFiles) {
  RawEntry link{"evil-link", "/etc/passwd"};
  const fs::path into = sandbox.path("dest");
  ASSERT_TRUE(extract(testing::make_zip({link, RawEntry{"evil-link", "second"}}), into).ok());
  EXPECT_FALSE(fs::is_symlink(into / "evil-link"));
  EXPECT_EQ(lumora::testing::read_file(into / "evil-link"), "second");  // the later entry wins
}

TEST_F(Archive, CountsFilesAgainstAllEntries) {
  const std::string zip = testing::make_zip({RawEntry{"a/", ""}, RawEntry{"a/b/", ""}, RawEntry{"a/1", "1", true},
                                             RawEntry{"a/b/2", "2"}, RawEntry{"3", std::string(100000, 'z'), true}});
  const fs::path into = sandbox.path("dest");
  Result<std::uint32_t> count = extract(zip, into);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(events().front(), (SyncProgress{"extract", 1, 5}));
  EXPECT_EQ(events().back(), (SyncProgress{"extract", 3, 5}));
  EXPECT_EQ(lumora::testing::read_file(into / "3"), std::string(100000, 'z'));

  clear_events();
  Result<std::uint32_t> none = extract(testing::make_zip(std::vector<RawEntry>{}), sandbox.path("empty"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(events(), (std::vector<SyncProgress>{{"extract", 0, 0}}));
}

TEST_F(Archive, NamesInCodePage437) {
  const fs::path into = sandbox.path("dest");
  ASSERT_TRUE(extract(testing::make_zip({RawEntry{"caf\x82.tex", "c"}}), into).ok());
  EXPECT_EQ(lumora::testing::read_file(into / "café.tex"), "c");
}

struct DamageCase {
  std::string what;
  std::string zip;
  std::string kind;
  std::string prefix;
};

TEST_F(Archive, DamagedArchivesFailWithTheirKind) {
  RawEntry crc{"bad-crc.tex", "hello"};
  crc.crc_override = 1;
  RawEntry method{"m.tex", "x"};
  method.method_override = 99;
  RawEntry encrypted{"e.tex", "x"};
  encrypted.flags = 1;
  const std::vector<DamageCase> cases = {
      {"not a zip", "this is no archive at all, just text", "invalidResponse", "invalid zip from server: "},
      {"empty file", "", "invalidResponse", "invalid zip from server: "},
      {"crc", testing::make_zip({crc}), "io", "failed to extract bad-crc.tex: "},
      {"method", testing::make_zip({method}), "invalidResponse", "corrupt zip entry: "},
      {"encrypted", testing::make_zip({encrypted}), "invalidResponse", "corrupt zip entry: "},
  };
  for (const DamageCase& c : cases) {
    const fs::path into = sandbox.path("d-" + c.what);
    Result<std::uint32_t> result = extract(c.zip, into);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result)["kind"], c.kind) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.what << ": " << result.error();
    EXPECT_TRUE(failure(result)["status"].is_null());
  }
}

// A central directory written by hand: every entry names `local_offset`.
struct DirectoryEntry {
  std::string name;
  std::uint32_t local_offset = 0;
  std::uint32_t compressed = 0;
  std::uint64_t size = 0;  // above 32 bits through the zip64 extra field
  std::uint32_t crc = 0;
  std::uint16_t method = 8;
};

std::string with_directory(std::string local_part, const std::vector<DirectoryEntry>& entries) {
  const auto put16 = [](std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  };
  std::string directory;
  for (const DirectoryEntry& e : entries) {
    const bool big = e.size > 0xFFFFFFFEu;
    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 45);
    put16(directory, 45);
    put16(directory, 0);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, e.crc);
    put32(directory, e.compressed);
    put32(directory, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.size));
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, big ? 12 : 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0100644u << 16);
    put32(directory, e.local_offset);
    directory += e.name;
    if (big) {
      put16(directory, 0x0001);
      put16(directory, 8);
      put32(directory, static_cast<std::uint32_t>(e.size & 0xFFFFFFFFu));
      put32(directory, static_cast<std::uint32_t>(e.size >> 32));
    }
  }
  const auto offset = static_cast<std::uint32_t>(local_part.size());
  local_part += directory;
  put32(local_part, 0x06054b50);
  put16(local_part, 0);
  put16(local_part, 0);
  put16(local_part, static_cast<std::uint16_t>(entries.size()));
  put16(local_part, static_cast<std::uint16_t>(entries.size()));
  put32(local_part, static_cast<std::uint32_t>(directory.size()));
  put32(local_part, offset);
  put16(local_part, 0);
  return local_part;
}

// Archives that would write far more than they hold are refused before
// anything is written: entries sharing one stored stream, and files whose
// recorded sizes do not fit the free space of the destination.
TEST_F(Archive, ArchivesThatWouldExpandBeyondTheirRoomWriteNothing) {
  const std::string big(1 << 20, 'z');
  const std::string one = testing::make_zip({RawEntry{"a.tex", big, true}});
  const std::uint32_t compressed = u32(one, 18), crc = u32(one, 14);
  const std::string local = one.substr(0, u32(one, one.size() - 6));  // the local header and its data
  std::vector<DirectoryEntry> shared;
  for (int i = 0; i < 10; ++i) shared.push_back({"copy-" + std::to_string(i) + ".tex", 0, compressed, big.size(), crc});
  // The second entry's data begins inside the first one's.
  const std::string two = testing::make_zip({RawEntry{"a.tex", big, true}, RawEntry{"b.tex", "b"}});
  std::vector<DirectoryEntry> inside = {{"a.tex", 0, compressed, big.size(), crc}, {"b.tex", 40, 1, 1, 0, 0}};
  const std::vector<DamageCase> cases = {
      {"one stream, ten names", with_directory(local, shared), "invalidResponse", "invalid zip from server: "},
      {"overlapping data", with_directory(two.substr(0, u32(two, two.size() - 6)), inside), "invalidResponse",
       "invalid zip from server: "},
      {"a petabyte", with_directory(local, {{"huge.bin", 0, compressed, std::uint64_t(1) << 50, crc}}), "io",
       std::string(kNoRoom)},
  };
  for (const DamageCase& c : cases) {
    const fs::path into = sandbox.path("x-" + c.what);
    Result<std::uint32_t> result = extract(c.zip, into);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result)["kind"], c.kind) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.what << ": " << result.error();
    EXPECT_TRUE(fs::is_empty(into)) << c.what;
  }
  // The same stream named once extracts.
  const fs::path fine = sandbox.path("fine");
  ASSERT_TRUE(extract(with_directory(local, {shared[0]}), fine).ok());
  EXPECT_EQ(lumora::testing::read_file(fine / "copy-0.tex"), big);
}

TEST_F(Archive, AFolderWhereAFileGoesFails) {
  const fs::path into = sandbox.path("dest");
  fs::create_directories(into / "main.tex");
  Result<std::uint32_t> result = [&] {
    const fs::path file = temp_dir / "in.zip";
    std::ofstream(file, std::ios::binary) << testing::make_zip_files({{"main.tex", "x"}});
    return extract_zip(file, into, {});
  }();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(failure(result)["kind"], "io");
  EXPECT_TRUE(result.error().starts_with("failed to create file main.tex: ")) << result.error();
}

TEST(ArchiveRules, SafeEntryPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b", "a/b"}, {"a\\b", "a/b"}, {"//a", "a"}, {"./a", "a"}, {"a//b", "a/b"}, {"a/..", std::nullopt},
      {"", std::nullopt}, {"/", std::nullopt}, {"c:", std::nullopt}, {"c:/a", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_entry_path(in), out) << in;
}

}  // namespace
}  // namespace lumora::sync
