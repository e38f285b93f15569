/*
 * Builds tar and gzip data in memory and returns it as strings. Ordinary archives go through
 * write_tar, which drives libarchive and collects its output through the append callback;
 * skills_repo_tar_gz only prepares entries for that path. Where libarchive would not give the
 * wanted bytes, the formats are written more directly: gzip_stored_exactly lays out the gzip
 * stream by hand, and gzip_bomb feeds a handmade tar header and zeros through zlib. No state is
 * kept between calls.
 */
#include "tests/fakes/code_host/tarball.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace lumora::fakes {
namespace {

// libarchive's write callback: `user` is the output string, and returning the full size reports
// that everything was taken.
la_ssize_t append(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A tar header block in the ustar layout, for headers libarchive's writer
// would not produce (a size larger than the data that follows).
std::string ustar_header(const std::string& name, std::uint64_t size) {
  std::string block(512, '\0');
  // Copying at most 99 bytes leaves a zero byte at the end of the 100-byte name field.
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 99));
  std::snprintf(block.data() + 100, 8, "%07o", 0644);
  std::snprintf(block.data() + 108, 8, "%07o", 0);
  std::snprintf(block.data() + 116, 8, "%07o", 0);
  // Eleven octal digits and a terminator, so sizes below 8 GiB fit: 1024 becomes "00000002000".
  std::snprintf(block.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(block.data() + 136, 12, "%011o", 0);
  block[156] = '0';
  // The literal is split because "\000" would be read as a single octal escape and lose the two
  // version digits.
  std::memcpy(block.data() + 257, "ustar\0" "00", 8);
  // The checksum is defined over the block with its own field filled with spaces, so this comes
  // after the other fields are written and before the sum.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  block[155] = ' ';
  return block;
}

}  // namespace

namespace {

std::string write_tar(const std::vector<TarEntry>& entries, bool gzip) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Keeps the last output block from being padded to the full block size.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, &append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("tar: open failed");
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    // A constant, so entry times don't depend on the clock.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case TarEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // For a sparse entry this is the unpacked size, not the number of bytes stored.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.sparse_size >= 0 ? e.sparse_size : e.content.size()));
        if (e.sparse_size >= 0) {
          // With content "abc" and a sparse_size of 1000, the map holds 3 data bytes at offset 0
          // and an empty region at 1000, which makes the rest a hole.
          archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.content.size()));
          archive_entry_sparse_add_entry(entry, e.sparse_size, 0);
        }
        break;
      case TarEntry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Type::hardlink:
        // A hard link is a regular entry with a link target; its content, if set, isn't written.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TarEntry::Type::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    // Warnings count as failures too, so an entry libarchive had to alter doesn't pass unnoticed.
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(std::string("tar: ") + archive_error_string(a));
    if (e.type == TarEntry::Type::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the filter through append, so `out` is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) { return write_tar(entries, true); }
std::string make_tar(const std::vector<TarEntry>& entries) { return write_tar(entries, false); }

std::string gzip_stored_exactly(const std::string& data, std::size_t total) {
  std::string blocks;
  // A stored block's length has 16 bits, hence at most 65535 bytes each. The test for offset 0
  // gives empty data one empty final block.
  for (std::size_t offset = 0; offset < data.size() || offset == 0;) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - offset);
    const bool last = offset + n >= data.size();
    // The lowest bit marks the final block; the zero type bits above it mean stored. The length
    // follows, low byte first, then its complement: 3 gives 03 00 FC FF.
    blocks += static_cast<char>(last ? 1 : 0);
    blocks += static_cast<char>(n & 0xFF);
    blocks += static_cast<char>(n >> 8);
    blocks += static_cast<char>(~n & 0xFF);
    blocks += static_cast<char>((~n >> 8) & 0xFF);
    blocks.append(data, offset, n);
    offset += n;
    if (last) break;
  }
  // Header, blocks and trailer, without the name. Three data bytes give 10 + 8 + 8 = 26, so the
  // smallest total is 27, and a total of 30 takes three 'n' and the terminator.
  const std::size_t fixed = 10 + blocks.size() + 8;
  if (total < fixed + 1) throw std::runtime_error("gzip: total too small");
  std::string out = {'\x1f', '\x8b', 8, 8 /* FNAME */, 0, 0, 0, 0, 0, 3};
  out += std::string(total - fixed - 1, 'n');
  out += '\0';
  out += blocks;
  // Checksum and length in the trailer describe the uncompressed data, low byte first.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
  return out;
}

std::string skills_repo_tar_gz(const std::string& top, const std::map<std::string, std::string>& skill_md,
                               const std::map<std::string, std::string>& extra_files) {
  std::vector<TarEntry> entries{{TarEntry::Type::folder, top + "/"}, {TarEntry::Type::folder, top + "/skills/"}};
  for (const auto& [name, text] : skill_md) {
    entries.push_back({TarEntry::Type::folder, top + "/skills/" + name + "/"});
    entries.push_back({TarEntry::Type::file, top + "/skills/" + name + "/SKILL.md", text});
    // The same extra files are repeated under each skill.
    for (const auto& [file, content] : extra_files)
      entries.push_back({TarEntry::Type::file, top + "/skills/" + name + "/" + file, content});
  }
  return make_tar_gz(entries);
}

std::string gzip_bomb(std::uint64_t declared, std::uint64_t actual) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  std::string out;
  std::string chunk(1 << 20, '\0');
  const auto feed = [&](const std::string& data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[1 << 16];
    // A full output buffer means deflate may have more to give; spare room means this input is
    // used up, or, with Z_FINISH, that the stream is done.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(ustar_header("bomb/zeros", declared), Z_NO_FLUSH);
  // One zero-filled chunk is reused, so memory use doesn't grow with `actual`; 2.5 MiB goes in as
  // 1, 1 and 0.5 MiB.
  for (std::uint64_t sent = 0; sent < actual;) {
    const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), actual - sent);
    feed(n == chunk.size() ? chunk : chunk.substr(0, n), Z_NO_FLUSH);
    sent += n;
  }
  // Ends the gzip stream properly, but adds no tar padding or end blocks.
  feed(std::string(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace lumora::fakes
