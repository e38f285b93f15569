#include "core/history/stat_cache.h"

#include <charconv>
#include <ctime>

#include "core/history/project_files.h"
#include "core/history/state.h"
#include "core/projects/paths.h"

namespace lumora::history {
namespace {

// The first line; a file of another version reads as empty.
constexpr std::string_view kHeader = "lumora-history-stat-cache 1\n";
// The last line: this prefix and the SHA-1 of everything before it, so that a
// file cut short or garbled is never half trusted.
constexpr std::string_view kTrailer = "end ";
// A file's times must lie this many seconds before the hashing began: file
// systems with two-second times round down to the even second.
constexpr std::int64_t kRacySeconds = 2;

template <typename T>
bool read_number(std::string_view& text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}

bool parse_entry(std::string_view line, CachedBlob& out) {
  StatData& s = out.status;
  if (!read_number(line, s.device) || !read_number(line, s.inode) || !read_number(line, s.mode) ||
      !read_number(line, s.size) || !read_number(line, s.mtime_s) || !read_number(line, s.mtime_ns) ||
      !read_number(line, s.ctime_s) || !read_number(line, s.ctime_ns) || !read_number(line, out.hashed_at))
    return false;
  return line.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&out.id, line.data(), line.size()) == 0;
}

}  // namespace

StatData stat_data(const struct stat& st) {
  return StatData{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint32_t>(st.st_mode), static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                  static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::int64_t stat_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

const git_oid* trusted_blob(const StatCache& cache, std::string_view path, const struct stat& status) {
  const auto found = cache.find(path);
  return found == cache.end() ? nullptr : trusted_id(found->second, status);
}

const git_oid* trusted_id(const CachedBlob& entry, const struct stat& status) {
  if (entry.status != stat_data(status)) return nullptr;
  // Written again in the same tick as the hashing, the file could hold other
  // bytes under the very same status.
  const std::int64_t limit = entry.hashed_at - kRacySeconds;
  if (entry.status.mtime_s >= limit || entry.status.ctime_s >= limit) return nullptr;
  return &entry.id;
}

std::string stat_cache_text(const StatCache& cache) {
  std::string out(kHeader);
  out.reserve(cache.size() * 128);
  for (const auto& [path, entry] : cache) {
    if (path.find('\0') != std::string::npos || path.find('\n') != std::string::npos) continue;
    const StatData& s = entry.status;
    out += path;
    out += '\0';
    for (const std::int64_t value :
         {static_cast<std::int64_t>(s.device), static_cast<std::int64_t>(s.inode), static_cast<std::int64_t>(s.mode),
          s.size, s.mtime_s, s.mtime_ns, s.ctime_s, s.ctime_ns, entry.hashed_at}) {
      char digits[24];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
      out.append(digits, end);
      out += ' ';
    }
    out += oid_hex(entry.id);
    out += '\n';
  }
  const std::string sum = projects::revision(out);
  out += kTrailer;
  out += sum;
  out += '\n';
  return out;
}

StatCache parse_stat_cache(std::string_view text) {
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return {};
  const std::size_t trailer = text.rfind(kTrailer);
  if (trailer == std::string_view::npos || (trailer > 0 && text[trailer - 1] != '\n')) return {};
  const std::string_view body = text.substr(0, trailer);
  const std::string_view sum = text.substr(trailer + kTrailer.size(), text.size() - trailer - kTrailer.size() - 1);
  if (sum != projects::revision(body)) return {};

  StatCache out;
  std::string_view rest = body.substr(kHeader.size());
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::size_t end = rest.find('\n', nul == std::string_view::npos ? 0 : nul);
    if (nul == std::string_view::npos || end == std::string_view::npos) return {};
    CachedBlob entry{};
    if (!parse_entry(rest.substr(nul + 1, end - nul - 1), entry)) return {};
    out.insert_or_assign(std::string(rest.substr(0, nul)), entry);
    rest.remove_prefix(end + 1);
  }
  return out;
}

StatCache load_stat_cache(const std::filesystem::path& root) {
  auto text = read_project_file(root, std::string(kStateFolder) + "/" + std::string(kStatCacheFile));
  if (!text.ok() || !*text) return {};
  return parse_stat_cache(**text);
}

Status save_stat_cache(const std::filesystem::path& root, const StatCache& cache) {
  // Not flushed: the trailer's checksum turns a file a system crash cut
  // short into an empty cache, and an older one only costs a re-hash, since
  // its entries no longer match the files' status.
  return write_project_file(root, kStateFolder, kStatCacheFile, stat_cache_text(cache), Flush::none);
}

}  // namespace lumora::history
