/*
 * Turns an open archive descriptor into a list of entries, then streams one entry at a time into a
 * caller's sink. read_zip_directory finds the directory, parses it from memory and refuses the
 * whole archive if entries overlap; read_zip_entry takes one resulting ZipEntry and judges the
 * data by the sizes and CRC recorded there, using the local header just to find where the data
 * starts. Reads go through read_at with explicit offsets, so the descriptor's file position is
 * neither used nor moved. safe_entry_path works on a name alone, and neither reader calls it.
 */
#include "core/sync/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace {

// Signatures are written as u32 returns them: the file bytes 50 4b 05 06 read as 0x06054b50.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Bounds the input and output buffers, so memory use while streaming does not grow with the entry.
constexpr std::size_t kChunk = 256 * 1024;

// Indexed by the byte minus 0x80, so the order matters: byte 0x82 takes element 2, 0x00E9.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Assembled byte by byte, so neither alignment nor host byte order matters: bytes 34 12 give
// 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  // Widened before shifting, since a top byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Reads exactly `size` bytes at `offset`; an error text or nothing.
std::optional<std::string> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked, so each round continues after what has already
    // arrived.
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // Zero means the end of the file; without this exit the loop would never finish.
    if (n == 0) return std::string("unexpected end of archive");
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  // Also keeps `window - 22` below from wrapping.
  if (file_size < 22) return fail("file is too short to be a zip archive");
  // The end record sits in the last 22 bytes plus a comment of up to 65535.
  const std::uint64_t window = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::string tail(window, '\0');
  if (auto error = read_at(fd, file_size - window, tail.data(), window)) return fail(*error);
  const auto* data = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<std::size_t> at;
  // Searches backwards from the last possible position. The comment length must reach exactly to
  // the end of the file, which rejects most chance signatures: in a 65557-byte window, a record
  // with a 10-byte comment matches at 65525, as 65525 + 22 + 10 = 65557.
  for (std::size_t i = window - 22 + 1; i-- > 0;) {
    if (u32(data + i) == kEndOfDirectory && i + 22 + u16(data + i + 20) == window) {
      at = i;
      break;
    }
  }
  if (!at) return fail("could not find the end of the central directory");
  const unsigned char* end = data + *at;
  if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10)) {
    return fail("archives spread over several disks are not supported");
  }
  Directory dir{u16(end + 10), u32(end + 12), u32(end + 16)};
  const std::uint64_t end_offset = file_size - window + *at;
  // A field with all bits set means the real value is in the zip64 record, reached through a
  // 20-byte locator directly before the end record.
  if (dir.entries == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
    unsigned char locator[20];
    // The first test stops the subtraction from wrapping. read_at returns a value on failure, so a
    // true result here means the read failed.
    if (end_offset < 20 || read_at(fd, end_offset - 20, locator, 20) || u32(locator) != kZip64Locator) {
      return fail("could not find the zip64 end of the central directory");
    }
    unsigned char record[56];
    const std::uint64_t record_offset = u64(locator + 8);
    if (read_at(fd, record_offset, record, 56) || u32(record) != kZip64End) {
      return fail("damaged zip64 end of the central directory");
    }
    dir = Directory{u64(record + 32), u64(record + 40), u64(record + 48)};
  }
  // Compared by subtraction because `offset + size` could wrap with 64-bit values.
  // read_zip_directory relies on this bound when it allocates `size` bytes.
  if (dir.offset > file_size || dir.size > file_size - dir.offset) {
    return fail("the central directory lies outside the file");
  }
  return dir;
}

// Why the entries' stored data overlap, or nothing. Each entry's local header
// and data take their own bytes of the file; entries that share them (one
// deflate stream named by many entries) would expand far beyond the archive.
std::optional<std::string> shared_data(int fd, const std::vector<ZipEntry>& entries, std::uint64_t file_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    // The fixed header length stands in when the local header cannot be read or has a wrong
    // signature; read_zip_entry reports that failure if the entry is opened.
    std::uint64_t header = 30;
    unsigned char local[30];
    if (!read_at(fd, entry.local_offset, local, 30) && u32(local) == kLocalHeader) {
      header += static_cast<std::uint64_t>(u16(local + 26)) + u16(local + 28);
    }
    const std::uint64_t start = entry.local_offset;
    // Each step is clamped to the file size, so huge recorded sizes cannot wrap the sum.
    std::uint64_t end = start > file_size ? file_size : start;
    end = std::min<std::uint64_t>(file_size, end + header);
    end = entry.compressed_size > file_size - end ? file_size : end + entry.compressed_size;
    // Spans are half open. The minimum of one byte lets bad offsets collide too: in a 1000-byte
    // file, two entries at 5000 both become [5000, 5001).
    spans.emplace_back(start, std::max(end, start + 1));
  }
  std::sort(spans.begin(), spans.end());
  // After sorting by start, any overlap shows up between some pair of neighbours. Spans that
  // merely touch, such as [0, 100) and [100, 180), pass.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return std::string("two entries share the same stored data");
  }
  return std::nullopt;
}

}  // namespace

std::string ZipEntry::name() const {
  // Decided for the whole name from its bytes, without consulting `flags`. One invalid sequence
  // sends every high byte through the table: 63 61 66 82 becomes "café".
  if (is_valid_utf8(raw_name)) return raw_name;
  std::string out;
  for (unsigned char c : raw_name) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      append_utf8(kCp437High[c - 0x80], out);
    }
  }
  return out;
}

bool ZipEntry::is_folder() const {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

Result<std::vector<ZipEntry>> read_zip_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  Result<Directory> dir = find_directory(fd, file_size);
  if (!dir.ok()) return std::move(dir).take_error();
  // Each record takes at least 46 bytes: a count beyond that is a lie.
  if (dir->entries > dir->size / 46) return fail("the central directory is shorter than its entry count");
  // Allocation is bounded by the file size, and the count check above bounds the reserve below: a
  // 4600-byte directory can claim at most 100 entries.
  std::string raw(dir->size, '\0');
  if (auto error = read_at(fd, dir->offset, raw.data(), raw.size())) return fail(*error);
  const auto* data = reinterpret_cast<const unsigned char*>(raw.data());
  std::vector<ZipEntry> entries;
  entries.reserve(dir->entries);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    // The fixed 46 bytes must be known to fit before the signature or any length is read from
    // them.
    if (at + 46 > raw.size() || u32(data + at) != kDirectoryEntry) return fail("damaged central directory record");
    const unsigned char* h = data + at;
    const std::size_t name_length = u16(h + 28), extra_length = u16(h + 30), comment_length = u16(h + 32);
    if (at + 46 + name_length + extra_length + comment_length > raw.size()) {
      return fail("damaged central directory record");
    }
    ZipEntry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.size = u32(h + 24);
    entry.local_offset = u32(h + 42);
    entry.raw_name.assign(reinterpret_cast<const char*>(h + 46), name_length);
    // Zip64 sizes and offset, in this order, for the fields that overflowed.
    const unsigned char* extra = h + 46 + name_length;
    // Extra data is a run of blocks: a 2-byte id, a 2-byte length, then the payload.
    for (std::size_t e = 0; e + 4 <= extra_length;) {
      const std::uint16_t id = u16(extra + e), length = u16(extra + e + 2);
      // A block running past the extra data ends the scan without refusing the entry; its fields
      // keep the values they have so far.
      if (e + 4 + length > extra_length) break;
      if (id == 0x0001) {
        std::size_t k = e + 4;
        // Consumes 8 bytes only for a field that is saturated. If just the offset is 0xFFFFFFFF,
        // the block's first 8 bytes are the offset, so the order of the three calls matters.
        const auto take = [&](std::uint64_t& field) {
          if (field == 0xFFFFFFFF && k + 8 <= e + 4 + length) {
            field = u64(extra + k);
            k += 8;
          }
        };
        take(entry.size);
        take(entry.compressed_size);
        take(entry.local_offset);
      }
      e += 4 + length;
    }
    entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  // An overlap refuses the whole archive, before a caller sees any entry.
  if (auto shared = shared_data(fd, entries, file_size)) return fail(*shared);
  return entries;
}

std::optional<EntryError> read_zip_entry(int fd, const ZipEntry& entry,
                                         const std::function<bool(std::string_view)>& sink) {
  const auto header = [](std::string text) { return EntryError{EntryFailure::header, std::move(text)}; };
  const auto damaged = [](std::string text) { return EntryError{EntryFailure::data, std::move(text)}; };
  if (entry.flags & 0x0001) return header("entry is encrypted");
  if (entry.method != 0 && entry.method != 8) {
    return header("unsupported compression method " + std::to_string(entry.method));
  }
  unsigned char local[30];
  if (auto error = read_at(fd, entry.local_offset, local, 30)) return header("cannot read local header: " + *error);
  if (u32(local) != kLocalHeader) return header("invalid local header signature");
  // The name and extra lengths come from the local header because its extra data may differ from
  // the directory's. With a header at 100, a 5-byte name and 28 extra bytes, data starts at 163.
  std::uint64_t offset = entry.local_offset + 30 + u16(local + 26) + u16(local + 28);
  std::uint64_t remaining = entry.compressed_size;
  if (entry.method == 0 && entry.compressed_size != entry.size) return damaged("stored entry sizes disagree");

  uLong crc = ::crc32(0, nullptr, 0);
  std::uint64_t produced = 0;
  std::string input(kChunk, '\0');
  std::string output(entry.method == 8 ? kChunk : 0, '\0');
  z_stream z{};
  // Starts empty so that inflateEnd runs only after a successful init, and is declared after `z`
  // so that it is destroyed first.
  std::unique_ptr<z_stream, int (*)(z_stream*)> inflater(nullptr, &inflateEnd);
  if (entry.method == 8) {
    // Negative window bits select raw deflate, without a zlib header or checksum; the CRC is
    // therefore computed in deliver.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return damaged("cannot start the deflate decoder");
    inflater.reset(&z);
  }
  const auto deliver = [&](const char* bytes, std::size_t n) -> std::optional<EntryError> {
    // Counted before the sink is called, so the sink never gets more than entry.size bytes,
    // however far a stream would expand.
    produced += n;
    if (produced > entry.size) return damaged("entry holds more data than its recorded size");
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
    if (n && !sink(std::string_view(bytes, n))) return EntryError{EntryFailure::sink, {}};
    return std::nullopt;
  };
  bool finished = entry.method == 0;
  while (remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
    if (auto error = read_at(fd, offset, input.data(), n)) return damaged(*error);
    offset += n;
    remaining -= n;
    if (entry.method == 0) {
      if (auto error = deliver(input.data(), n)) return error;
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(n);
    // Once the stream has ended, any further recorded input is still read but not decoded.
    while (z.avail_in > 0 && !finished) {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible, so it is not treated as damage here.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return damaged(std::string("invalid deflate stream: ") + (z.msg ? z.msg : "error"));
      }
      if (auto error = deliver(output.data(), output.size() - z.avail_out)) return error;
      if (rc == Z_STREAM_END) finished = true;
      // Room left in the output means the decoder needs more input, so go back for the next chunk.
      if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
  }
  // Output still held back by the decoder once all input is in.
  while (entry.method == 8 && !finished) {
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    const int rc = ::inflate(&z, Z_FINISH);
    if (auto error = deliver(output.data(), output.size() - z.avail_out)) return error;
    if (rc == Z_STREAM_END) break;
    // A full output buffer may hide more output, so go round again. Otherwise the decoder wants
    // input that does not exist, as with a deflated entry whose compressed size is 0.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) return damaged("deflate stream is cut short");
  }
  // Size and CRC can be judged only at the end, when the sink already has the bytes; a caller must
  // discard them if an error is returned.
  if (produced != entry.size) return damaged("entry holds less data than its recorded size");
  if (static_cast<std::uint32_t>(crc) != entry.crc) return damaged("CRC-32 mismatch");
  return std::nullopt;
}

std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  bool normal_seen = false;
  std::size_t start = 0;
  bool first = true;
  // The `<=` gives an empty name one round and ends a trailing separator with an empty part, which
  // is ignored.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Only a bare letter and colon count as a drive; "C:x" is an ordinary component.
    const bool drive = part.size() == 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (drive) {
      // A drive prefix is dropped at the start, refused after a normal component.
      if (!first || normal_seen) return std::nullopt;
    } else if (part.empty() || part == ".") {
      // a root, a doubled separator or the current folder
    } else if (part == "..") {
      // Climbing is allowed only within the name itself: "a/../b" gives "b", while "a/../../b" is
      // refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
      normal_seen = true;
    }
    // Cleared even by an empty part, so "C:/a" gives "a" but "/C:/a" is refused.
    first = false;
    start = end + 1;
  }
  // Names such as "a/.." or "/" name nothing that could be created.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace lumora::sync
