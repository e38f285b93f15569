/*
 * Builds zip archives byte by byte, turns folders and archives into maps that tests can compare
 * with ==, and sets up the fake service and environment for the sync tests. Archives are written
 * by the code here but read back through the sync code's own zip reader. In a tree read from disk,
 * a folder's key ends in a slash and has empty content, and a symlink's content is "-> " and its
 * target. Progress events go into a list shared by the emit callback and the fixture's accessors,
 * under one mutex.
 */
#include "tests/core/sync/sync_fixture.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "core/sync/zip_reader.h"

namespace lumora::sync::testing {

namespace fs = std::filesystem;

namespace {

// Zip numbers are little-endian, so the low byte goes first: 0x0102 is written as 02 01.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and checksum, since zip entries hold a bare
  // deflate stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can write the whole
  // stream. The buffer is then cut to the bytes really produced.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Writes each entry's local header and data to `out` while collecting its central record in
// `directory`, which must follow all the entries. The overrides change only what the headers
// claim, never the stored bytes, so a test can build an archive that contradicts itself.
std::string make_zip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::string directory;
  for (const RawEntry& e : entries) {
    // The checksum covers the uncompressed data, whether or not the entry is deflated.
    const std::uint32_t crc = e.crc_override.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    // 0xFFFF stands for no override; otherwise the method is 8 for deflated and 0 for stored data.
    const std::uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    // Taken before the local header is written, because the central record must point at its
    // start. After a stored entry "a" of 3 bytes the next offset is 34: 30 header bytes, 1 for the
    // name, 3 of data.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;

    put32(directory, 0x02014b50);
    // The high byte names Unix as the creating system, which is why the upper half of the
    // attributes below is read as a file mode.
    put16(directory, (3 << 8) | 20);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put32(directory, static_cast<std::uint32_t>(e.data.size()));
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0100644u << 16);
    put32(directory, offset);
    directory += e.name;
  }
  // Must be taken before the directory is appended, as the end record stores where the directory
  // begins.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// Entries follow the map's sorted name order, not the order the caller listed them in.
std::string make_zip_files(const std::map<std::string, std::string>& files) {
  std::vector<RawEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(RawEntry{name, data});
  return make_zip(entries);
}

Tree read_tree(const fs::path& root, bool with_hidden_state) {
  Tree tree;
  std::error_code ec;
  // A missing root gives an empty tree rather than a failure.
  if (!fs::exists(root, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // Paths are relative to the root, so only the top-level .lumora and .git are left out;
    // sub/.git is still read.
    if (!with_hidden_state && (rel == ".lumora" || rel.starts_with(".lumora/") || rel == ".git" || rel.starts_with(".git/"))) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // Has to come before the folder test: is_directory() follows links, so a link to a folder
    // would be recorded as a folder.
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).native();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = lumora::testing::read_file(it->path());
    }
  }
  return tree;
}

void write_tree(const fs::path& root, const Tree& files) {
  fs::create_directories(root);
  for (const auto& [rel, data] : files) {
    // A trailing slash asks for a folder, which is how a tree can hold an empty one.
    if (rel.ends_with("/")) {
      fs::create_directories(root / rel);
      continue;
    }
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << data;
  }
}

Tree without(Tree tree, const std::vector<std::string>& top_names) {
  std::erase_if(tree, [&](const auto& item) {
    for (const std::string& name : top_names) {
      // Matches the name itself or anything below it, so ".git" removes ".git/HEAD" but leaves
      // ".gitignore".
      if (item.first == name || item.first.starts_with(name + "/")) return true;
    }
    return false;
  });
  return tree;
}

Tree unzip(const std::string& zip) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // literal.
  char path[] = "/tmp/lumora-unzip-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  if (::write(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) ADD_FAILURE() << "write failed";
  Tree tree;
  Result<std::vector<ZipEntry>> entries = read_zip_directory(fd);
  EXPECT_TRUE(entries.ok()) << (entries.ok() ? "" : entries.error());
  if (entries.ok()) {
    for (const ZipEntry& entry : *entries) {
      std::string data;
      // The data arrives in pieces that are joined here. The call returns something that tests
      // true on failure, hence EXPECT_FALSE.
      EXPECT_FALSE(read_zip_entry(fd, entry, [&](std::string_view piece) {
        data += piece;
        return true;
      }));
      tree[entry.name()] = data;
    }
  }
  ::close(fd);
  return tree;
}

SyncFixture::SyncFixture() {
  // A temp folder of its own lets temp_files() show exactly what a command left behind.
  temp_dir = sandbox.make_dir("tmp");
  service = std::make_unique<fakes::FakeSyncService>(fakes::FakeOptions{}, sandbox.path("tls"));
  service->add_key(key);
  env.temp_dir = temp_dir;
  env.client.ca_file = service->ca_file();
  // Captures copies of the two pointers instead of `this`, so the callback does not go through the
  // fixture object.
  env.emit = [mutex = mutex_, events = events_](const SyncProgress& p) {
    std::lock_guard lock(*mutex);
    events->push_back(p);
  };
}

// Returns a copy made under the lock, so a test can inspect it while more events arrive.
std::vector<SyncProgress> SyncFixture::events() {
  std::lock_guard lock(*mutex_);
  return *events_;
}

void SyncFixture::clear_events() {
  std::lock_guard lock(*mutex_);
  events_->clear();
}

std::vector<std::string> SyncFixture::temp_files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_dir)) names.push_back(entry.path().filename().native());
  return names;
}

fs::path SyncFixture::folder(const std::string& name, const Tree& files) {
  const fs::path root = sandbox.make_dir(name);
  write_tree(root, files);
  return root;
}

}  // namespace lumora::sync::testing
