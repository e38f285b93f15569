// A reader of zip archives from the central directory, in its order: entry
// names exactly as stored (a NUL byte included, which must refuse the entry),
// stored and deflated data streamed through zlib, sizes and CRC-32 checked.
// Nothing here touches the file system beyond the archive itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::sync {

struct ZipEntry {
  std::string raw_name;  // the stored bytes
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;

  // UTF-8 when the bytes are valid UTF-8, else code page 437.
  std::string name() const;
  bool is_folder() const;  // the stored name ends in "/" or "\"
};

// The entries of the archive open on `fd`, or the reason it is not a
// readable zip archive.
Result<std::vector<ZipEntry>> read_zip_directory(int fd);

enum class EntryFailure {
  header,  // the entry cannot be opened: damaged header, encryption, an unknown method
  data,    // its data is damaged: bad deflate stream, wrong size, CRC-32 mismatch, cut short
  sink,    // the sink refused the bytes (its own error)
};

struct EntryError {
  EntryFailure where;
  std::string text;
};

// Streams the entry's bytes to `sink`, which returns false to stop.
std::optional<EntryError> read_zip_entry(int fd, const ZipEntry& entry,
                                         const std::function<bool(std::string_view)>& sink);

// The safe relative path of a stored name ("/" separated), or nothing when
// the entry must be refused: a NUL byte, a ".." with nothing left to remove,
// a root or drive after a normal component, or nothing left at all. Both "/"
// and "\" separate; a leading root or drive is dropped, "." is dropped.
std::optional<std::string> safe_entry_path(std::string_view name);

}  // namespace lumora::sync
