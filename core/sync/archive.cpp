/*
 * Packs a project folder into a zip, unpacks a downloaded zip into a folder, and computes a digest
 * by which the two can be compared. collect_pack_files decides which files belong and in what
 * order; pack_project and content_digest both start from its list. extract_zip opens the
 * destination and hands over to extract_zip_at, which reads the zip's directory, checks the free
 * space and then writes entry by entry. All of them use the same TreeDigest, whose own filter lets
 * a packed tree and its extraction agree. Extraction stops at the first error or when cancelled,
 * and files already written stay.
 */
#include "core/sync/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/templates/streams.h"
#include "core/sync/service.h"
#include "core/sync/text.h"
#include "core/sync/zip_reader.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// Lower case, because a name is passed through lower_unicode before the search: ".GIT" is skipped
// like ".git".
constexpr std::array<std::string_view, 5> kSkippedFolders = {".git", ".lumora", ".dazazuridur", "__macosx", ".venv"};
constexpr std::array<std::string_view, 3> kSkippedFiles = {".scrivora-sync.json", ".ds_store", "thumbs.db"};
// Compared with the end of the lower-cased path, so "Paper.SYNCTEX.GZ" matches although its last
// extension is only ".gz".
constexpr std::array<std::string_view, 16> kSkippedSuffixes = {
    ".aux", ".bbl", ".blg", ".fdb_latexmk", ".fls", ".out", ".toc", ".lof",
    ".lot", ".lol", ".synctex.gz", ".nav", ".snm", ".vrb", ".bcf", ".run.xml"};
// Compared exactly as written, unlike the lists above: "__macosx" is no match here.
constexpr std::array<std::string_view, 5> kJunkComponents = {".git", "__MACOSX", ".lumora", ".dazazuridur",
                                                             ".radeverovuru"};

bool is_skipped_folder_lower(std::string_view lower) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lower) != kSkippedFolders.end();
}

// "a/b/c" relative to root, "/" separated, bytes as they are.
std::string relative_bytes(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

struct ArchiveWriter {
  archive* a = archive_write_new();
  ~ArchiveWriter() { archive_write_free(a); }
  std::string error() const {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
  }
};

// Makes every folder of `relative` ("a/b") inside the folder open on `root`.
int make_parents(int root, const std::string& relative) {
  std::size_t at = 0;
  while ((at = relative.find('/', at)) != std::string::npos) {
    // Takes "a", then "a/b" from "a/b/c"; what follows the last slash is not created. A caller
    // wanting the last folder too must therefore end the path with a slash.
    const std::string prefix = relative.substr(0, at++);
    if (::mkdirat(root, prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    // An existing entry on the way must be a real folder, never a link.
    if (::fstatat(root, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

}  // namespace

bool pack_skips_folder(std::string_view name) { return is_skipped_folder_lower(lower_unicode(name)); }

bool pack_skips_file(std::string_view relative) {
  std::size_t start = 0;
  std::string_view name = relative;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    // Each component is tested, the file name included, so a file called ".git" is skipped as
    // well.
    if (is_skipped_folder_lower(lower_unicode(part))) return true;
    name = part;
    start = end + 1;
  }
  // A path that is not UTF-8 is judged by its components alone and otherwise kept.
  if (!is_valid_utf8(relative)) return false;
  const std::string lower_name = lower_unicode(name);
  if (std::find(kSkippedFiles.begin(), kSkippedFiles.end(), lower_name) != kSkippedFiles.end()) return true;
  const std::string lower_path = lower_unicode(relative);
  return std::any_of(kSkippedSuffixes.begin(), kSkippedSuffixes.end(),
                     [&](std::string_view suffix) { return lower_path.ends_with(suffix); });
}

namespace {

// The digest of a packed tree: the relative name, length and SHA-1 of each
// file, in name order whatever order they came in, so an extraction (archive
// order) and a walk (folder order) of the same files agree. It covers what
// an upload carries and a download brings back, never the .gitignore the
// history set-up writes into every folder it starts.
class TreeDigest {
 public:
  // The digest of one file, fed in pieces.
  class File {
   public:
    void update(std::string_view bytes) {
      hash_.update(bytes);
      size_ += bytes.size();
    }

   private:
    friend class TreeDigest;
    templates::Sha1Stream hash_;
    std::uint64_t size_ = 0;
  };

  // Applies the packing and the extraction rules together, so a file that only one side would drop
  // changes neither digest. Only the top-level .gitignore is left out; "sub/.gitignore" counts.
  static bool counts(const std::string& relative) {
    return relative != ".gitignore" && !pack_skips_file(relative) && !is_junk_entry(relative);
  }
  // A file that arrived whole; the later of two with one name counts.
  void add(const std::string& relative, File& file) {
    if (counts(relative)) files_[relative] = std::to_string(file.size_) + ":" + file.hash_.hex();
  }
  std::string finish() {
    templates::Sha1Stream all;
    for (const auto& [relative, hash] : files_) {
      // The length keeps name and value apart. Without it, "a1" with 2 bytes and "a" with 12 would
      // both begin "a12:".
      all.update_length(relative.size());
      all.update(relative);
      all.update(hash);
    }
    return all.hex();
  }

 private:
  std::map<std::string, std::string> files_;
};

// Whether `path` lies inside `root` (both canonical), component by component.
bool is_inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // Whole components are compared, so "/w/project2" is not inside "/w/project". The root itself
    // counts as inside.
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

Status collect_files(const fs::path& root, const fs::path& canonical_root, const fs::path& dir,
                         std::vector<fs::path>& out, std::vector<std::string>* left_out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return SyncError::io("failed to read folder " + path_text_lossy(dir) + ": " + ec.message());
  std::vector<fs::directory_entry> entries;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const fs::directory_entry& entry : entries) {
    std::error_code type_error;
    // The link itself is examined, not its target, so a linked folder is never walked into and
    // links cannot form a loop.
    const fs::file_type type = entry.symlink_status(type_error).type();
    if (!type_error && type == fs::file_type::directory) {
      if (pack_skips_folder(entry.path().filename().native())) continue;
      LUMORA_TRY(collect_files(root, canonical_root, entry.path(), out, left_out));
      continue;
    }
    if (!type_error && (type == fs::file_type::fifo || type == fs::file_type::socket ||
                        type == fs::file_type::block || type == fs::file_type::character)) {
      continue;
    }
    const std::string relative = relative_bytes(root, entry.path());
    if (pack_skips_file(relative)) continue;
    if (!type_error && type == fs::file_type::symlink) {
      // Where the link leads, as far as it exists; a link out of the project
      // would upload whatever it points at (a private key, say).
      std::error_code resolve_error;
      fs::path target = fs::read_symlink(entry.path(), resolve_error);
      if (!resolve_error && target.is_relative()) target = entry.path().parent_path() / target;
      if (!resolve_error) target = fs::weakly_canonical(target, resolve_error);
      // Both sides have to be canonical for this comparison. In a project "/w/p", the link
      // "docs/x" to "../../key" resolves to "/w/key" and is left out; so is a link that cannot be
      // resolved.
      if (resolve_error || !is_inside(canonical_root, target)) {
        if (left_out) left_out->push_back(std::string(kLinkLeftOut) + utf8_lossy(relative));
        continue;
      }
    }
    // An entry whose type could not be read is kept as well, which leaves it to the later open to
    // succeed or fail.
    out.push_back(entry.path());
  }
  return {};
}

}  // namespace

Status collect_pack_files(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out,
                              std::vector<std::string>* left_out) {
  std::error_code ec;
  // Resolved once for the link checks; names are still formed from `root` as given, so `dir` has
  // to be spelled beneath it.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return SyncError::io("failed to read folder " + path_text_lossy(root) + ": " + ec.message());
  return collect_files(root, canonical_root, dir, out, left_out);
}

Result<Packed> pack_project(const fs::path& root, int archive_fd, const Emit& emit, const Clock& clock,
                                const CancelFlag& cancel) {
  std::vector<fs::path> files;
  Packed packed;
  LUMORA_TRY(collect_pack_files(root, root, files, &packed.warnings));
  const auto total = static_cast<std::uint32_t>(files.size());

  ArchiveWriter writer;
  // libarchive takes the format and its options only before the output is opened. The chain stops
  // at the first failure, so error() describes that one.
  if (archive_write_set_format_zip(writer.a) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.a, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(writer.a, "zip", "zip64", nullptr) != ARCHIVE_OK ||
      // Names are UTF-8; the writer then flags the entries whose name is not ASCII.
      archive_write_set_format_option(writer.a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_open_fd(writer.a, archive_fd) != ARCHIVE_OK) {
    return SyncError::io("failed to create zip: " + writer.error());
  }
  Throttle throttle(clock);
  TreeDigest digest;
  std::uint32_t count = 0;
  for (const fs::path& file : files) {
    if (is_cancelled(cancel)) return SyncError::cancelled();
    const std::string relative = relative_bytes(root, file);
    std::string entry_name = utf8_lossy(relative);
    std::replace(entry_name.begin(), entry_name.end(), '\\', '/');

    std::string bytes;
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since the walk;
    // regular files are unaffected.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int read_error = fd ? read_fd(fd.get(), bytes) : errno;
    if (read_error != 0) return SyncError::io("failed to read " + utf8_lossy(relative) + ": " + os_error(read_error));
    TreeDigest::File hashed;
    hashed.update(bytes);
    // Hashes the very bytes that go into the zip, so a later change on disk cannot alter what the
    // digest describes.
    digest.add(relative, hashed);

    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), entry_name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    // No time: the writer then stores 1980-01-01 00:00, the same on every machine.
    archive_entry_unset_mtime(entry.get());
    if (archive_write_header(writer.a, entry.get()) != ARCHIVE_OK) {
      return SyncError::io("failed to add " + quoted_path(entry_name) + " to zip: " + writer.error());
    }
    for (std::size_t at = 0; at < bytes.size();) {
      const la_ssize_t n = archive_write_data(writer.a, bytes.data() + at, bytes.size() - at);
      // Zero counts as a failure too, as the loop would otherwise never advance.
      if (n <= 0) return SyncError::io("failed to write " + quoted_path(entry_name) + " to zip: " + writer.error());
      at += static_cast<std::size_t>(n);
    }
    if (archive_write_finish_entry(writer.a) != ARCHIVE_OK) {
      return SyncError::io("failed to write " + quoted_path(entry_name) + " to zip: " + writer.error());
    }
    ++count;
    if (emit && throttle.due()) emit_progress(emit, "pack", count, total);
  }
  // Closing writes the zip's central directory, which readers need to find the entries, so its
  // result matters as much as that of a write.
  if (archive_write_close(writer.a) != ARCHIVE_OK) return SyncError::io("failed to finish zip: " + writer.error());
  emit_progress(emit, "pack", count, total);
  packed.file_count = count;
  packed.digest = digest.finish();
  return packed;
}

std::optional<std::string> content_digest(const fs::path& root) {
  std::vector<fs::path> files;
  // Called without a list for the links left out, so these are passed over silently. A failure
  // gives no digest, since one over part of the files would look like a different tree.
  if (!collect_pack_files(root, root, files).ok()) return std::nullopt;
  TreeDigest digest;
  for (const fs::path& file : files) {
    const std::string relative = relative_bytes(root, file);
    if (!TreeDigest::counts(relative)) continue;
    std::string bytes;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd || read_fd(fd.get(), bytes) != 0) return std::nullopt;
    TreeDigest::File hashed;
    hashed.update(bytes);
    digest.add(relative, hashed);
  }
  return digest.finish();
}

bool is_junk_entry(std::string_view relative) {
  std::size_t start = 0;
  std::string_view last;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    // Backslashes separate too, so "a\__MACOSX\b" is recognised.
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (std::find(kJunkComponents.begin(), kJunkComponents.end(), part) != kJunkComponents.end()) return true;
    // Empty parts are passed over, so "a/.DS_Store/" still ends in ".DS_Store".
    if (!part.empty()) last = part;
    start = end + 1;
  }
  return last == ".DS_Store" || last == "Thumbs.db";
}

Result<std::uint32_t> extract_zip_at(const fs::path& archive, int destination_fd, const Emit& emit,
                                         const Clock& clock, const CancelFlag& cancel, std::string* digest) {
  Fd zip(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!zip) return SyncError::io("failed to open downloaded zip: " + os_error(errno));
  Result<std::vector<ZipEntry>> entries = read_zip_directory(zip.get());
  if (!entries.ok()) return SyncError::invalid_response("invalid zip from server: " + entries.error());

  // What the files will take, from the sizes the archive records (each
  // entry's reader stops at its recorded size), against the room there is.
  std::uint64_t needed = kFreeSpaceMargin;
  for (const ZipEntry& entry : *entries) {
    const std::optional<std::string> safe = safe_entry_path(entry.name());
    // Has to match the filters of the loop below, or the estimate covers files that are never
    // written.
    if (!safe || is_junk_entry(*safe) || entry.is_folder()) continue;
    // Stays at the maximum instead of wrapping around, since recorded sizes that add up past 64
    // bits would otherwise look small.
    needed = entry.size > UINT64_MAX - needed ? UINT64_MAX : needed + entry.size;
  }
  struct statvfs room {};
  // If the free space cannot be read, extraction goes ahead without this check. f_bavail counts
  // only the blocks open to unprivileged users.
  if (::fstatvfs(destination_fd, &room) == 0) {
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (needed > free_bytes) {
      return SyncError::io(std::string(kNoRoom) + "its files need " + std::to_string(needed - kFreeSpaceMargin) +
                           " bytes, and " + std::to_string(free_bytes) + " bytes are free");
    }
  }

  const auto total = static_cast<std::uint32_t>(entries->size());
  Throttle throttle(clock);
  TreeDigest written;
  std::uint32_t count = 0;
  for (const ZipEntry& entry : *entries) {
    if (is_cancelled(cancel)) return SyncError::cancelled();
    const std::string name = entry.name();
    std::optional<std::string> safe = safe_entry_path(name);
    if (!safe || is_junk_entry(*safe)) continue;
    if (entry.is_folder()) {
      // The added slash makes make_parents create the last component as well.
      if (int code = make_parents(destination_fd, *safe + "/")) {
        return SyncError::io("failed to create folder: " + os_error(code));
      }
      continue;
    }
    if (int code = make_parents(destination_fd, *safe)) return SyncError::io("failed to create folder: " + os_error(code));
    // make_parents refuses a link on the way, and O_NOFOLLOW one at the end. O_TRUNC lets a
    // repeated name overwrite the earlier file, just as TreeDigest::add keeps the later one.
    Fd out(::openat(destination_fd, safe->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return SyncError::io("failed to create file " + *safe + ": " + os_error(errno));
    int write_error = 0;
    bool stopped = false;
    TreeDigest::File hashed;
    // The callback asks for an end by returning false; `stopped` and `write_error` record the
    // reason for the checks that follow.
    std::optional<EntryError> failed = read_zip_entry(zip.get(), entry, [&](std::string_view bytes) {
      if (is_cancelled(cancel)) {
        stopped = true;
        return false;
      }
      if (digest) hashed.update(bytes);
      write_error = write_all(out.get(), bytes);
      return write_error == 0;
    });
    // Must come before the test of `failed`, or cancelling could be reported as an input or output
    // error.
    if (stopped) return SyncError::cancelled();
    if (failed && failed->where == EntryFailure::header) {
      return SyncError::invalid_response("corrupt zip entry: " + failed->text);
    }
    if (failed) {
      const std::string why = failed->where == EntryFailure::sink ? os_error(write_error) : failed->text;
      return SyncError::io("failed to extract " + *safe + ": " + why);
    }
    // Some file systems report a failed write only at close. release() gives up the descriptor
    // first, so `out` does not close it a second time.
    if (::close(out.release()) != 0) return SyncError::io("failed to extract " + *safe + ": " + os_error(errno));
    if (digest) written.add(*safe, hashed);
    ++count;
    if (throttle.due()) emit_progress(emit, "extract", count, total);
  }
  emit_progress(emit, "extract", count, total);
  // Set only after the whole archive succeeded; on an error the caller's string keeps its old
  // value.
  if (digest) *digest = written.finish();
  return count;
}

Result<std::uint32_t> extract_zip(const fs::path& archive, const fs::path& destination, const Emit& emit,
                                      const Clock& clock, const CancelFlag& cancel, std::string* digest) {
  // The folder has to exist already, as nothing here creates it. The descriptor stays open until
  // the extraction has returned.
  Fd root(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return SyncError::io("failed to create folder: " + os_error(errno));
  return extract_zip_at(archive, root.get(), emit, clock, cancel, digest);
}

}  // namespace lumora::sync
