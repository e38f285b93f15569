// Archives made by the tests: gzip-compressed tar files with any entries,
// hostile ones included (names with "..", absolute names, links, devices).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumora::fakes {

struct TarEntry {
  enum class Type { file, folder, symlink, hardlink, fifo, char_device };
  TarEntry(Type entry_type, std::string entry_path, std::string entry_content = {}, std::string link_target = {})
      : type(entry_type), path(std::move(entry_path)), content(std::move(entry_content)), link(std::move(link_target)) {}

  Type type = Type::file;
  std::string path;     // written exactly as given
  std::string content;  // files
  std::string link;     // symlink and hardlink targets
  unsigned mode = 0644;
  std::int64_t declared_size = -1;  // a size header larger than the content, for bombs
  // A sparse file of this size: `content` at offset 0, a hole after it. The
  // archive holds the content alone; unpacked it takes the whole size.
  std::int64_t sparse_size = -1;
};

std::string make_tar_gz(const std::vector<TarEntry>& entries);
// The same without compression.
std::string make_tar(const std::vector<TarEntry>& entries);

// `data` as a gzip stream of stored (uncompressed) blocks, padded through
// the header's name field to exactly `total` bytes (at least the minimum).
std::string gzip_stored_exactly(const std::string& data, std::size_t total);

// A repository archive "<top>/skills/<name>/SKILL.md" (plus `extra_files`
// per skill), like the code host's archive of a branch.
std::string skills_repo_tar_gz(const std::string& top, const std::map<std::string, std::string>& skill_md,
                               const std::map<std::string, std::string>& extra_files = {});

// A gzip stream of a tar whose one file claims `declared` bytes of zeros, of
// which `actual` follow: kilobytes on the wire, gigabytes when unpacked.
std::string gzip_bomb(std::uint64_t declared, std::uint64_t actual);

}  // namespace lumora::fakes
