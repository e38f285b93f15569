/*
 * Turns a gzip-compressed tar held in memory into a single `repo` folder in the workspace.
 * unpack_tarball clears old results, has extract stream the entries into `repo-raw` through an
 * Extractor, then picks one top-level folder, preferring one where find_skills_source succeeds,
 * and renames it into place. The Extractor carries the running entry and byte totals across the
 * whole archive. A failure while extracting returns at once and may leave a partial `repo-raw`,
 * which the next call removes before it starts.
 */
#include "core/skills/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/json.h"
#include "core/projects/beneath.h"
#include "core/skills/skill_folders.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;
using projects::Fd;
using projects::os_error;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

bool holds_skills(const fs::path& dir) {
  std::vector<fs::path> found;
  collect_skill_dirs(dir, found);
  return !found.empty();
}

bool is_directory_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// Writes the entries of one archive beneath `root`.
class Extractor {
 public:
  Extractor(archive* a, int root_fd, const UnpackLimits& limits) : a_(a), root_fd_(root_fd), limits_(limits) {}

  Status run() {
    archive_entry* entry = nullptr;
    for (;;) {
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return {};
      // ARCHIVE_WARN still delivers a usable entry, so only worse results end the unpacking.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archive_error(a_));
      // Counted before any filtering, so skipped entries use up the limit too. With a limit of
      // 100000, the 100001st header fails.
      if (++entries_ > limits_.max_entries)
        return fail("the archive has more than " + std::to_string(limits_.max_entries) + " entries");
      const char* raw_name = archive_entry_pathname(entry);
      if (!raw_name) continue;
      const auto relative = archive_entry_path(raw_name);
      if (!relative) continue;  // absolute or "..": never written
      // Links (symbolic and hard), devices, pipes and sockets are not skill content.
      if (archive_entry_hardlink(entry)) continue;
      // A hard link in a tar can carry the type of a regular file, so it has to be dropped before
      // this test.
      const auto type = archive_entry_filetype(entry);
      if (type == AE_IFDIR) {
        LUMORA_TRY(make_folder(*relative));
      } else if (type == AE_IFREG) {
        LUMORA_TRY(write_file(entry, *relative));
      }
    }
  }

 private:
  Status make_folder(const std::string& relative) {
    projects::Opened opened = projects::open_folder_beneath(root_fd_, relative, true);
    if (!opened.ok()) return fail(relative + ": " + os_error(opened.error));
    return {};
  }

  // The folder of an entry, kept open while consecutive entries share it.
  Result<int> parent_of(const std::string& parent) {
    // parent_path_ starts out empty, just like the parent of a top-level entry, so only the
    // descriptor tells whether a folder is open yet.
    if (!parent_fd_.valid() || parent != parent_path_) {
      projects::Opened opened = projects::open_folder_beneath(root_fd_, parent, true);
      if (!opened.ok()) return fail((parent.empty() ? std::string(".") : parent) + ": " + os_error(opened.error));
      parent_fd_ = std::move(opened.fd);
      parent_path_ = parent;
    }
    return parent_fd_.get();
  }

  Status write_file(archive_entry* entry, const std::string& relative) {
    const auto slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // The declared size counts, not the data stored: a sparse entry stores
    // little and still takes its whole size where the file system has no holes.
    const std::uint64_t declared = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                       ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                       : 0;
    // bytes_ never exceeds max_bytes, so the subtraction cannot wrap, whereas adding first could
    // overflow. With a limit of 1000 and 900 used, a declared 100 passes and 101 fails.
    if (declared > limits_.max_bytes - bytes_) return fail(too_large());
    bytes_ += declared;
    std::uint64_t counted_end = declared;

    auto dir = parent_of(parent);
    if (!dir.ok()) return fail(dir.error());
    mode_t mode = archive_entry_perm(entry) & 0777;
    // Only permission bits survive, without set-user-id and the like. A mode of 0 becomes 0644,
    // and the owner's read and write bits are added: 0555 becomes 0755.
    mode = (mode ? mode : 0644) | 0600;
    // O_NOFOLLOW: a name is only ever a file we write, never a way elsewhere.
    Fd out(::openat(*dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return fail(relative + ": " + os_error(errno));

    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t end = 0;
    for (;;) {
      const int r = archive_read_data_block(a_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archive_error(a_));
      // Data beyond the declared size counts as well.
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      // Only the part past what is already counted is added. With 100 bytes declared, a block of
      // 30 at offset 90 ends at 120 and adds 20 to bytes_; a block ending at 80 adds nothing.
      if (block_end > counted_end) {
        if (block_end - counted_end > limits_.max_bytes - bytes_) return fail(too_large());
        bytes_ += block_end - counted_end;
        counted_end = block_end;
      }
      // pwrite may write less than asked, so the loop goes on from where it stopped. Writing at
      // the block's own offset leaves the gaps of a sparse file as holes.
      for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::pwrite(out.get(), static_cast<const char*>(block) + written, size - written,
                                   static_cast<off_t>(offset) + static_cast<off_t>(written));
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(relative + ": " + os_error(errno));
        }
        written += static_cast<std::size_t>(n);
      }
      end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(offset) + size);
    }
    // A sparse file's hole at its end has no data block.
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > end &&
        ::ftruncate(out.get(), archive_entry_size(entry)) != 0)
      return fail(relative + ": " + os_error(errno));
    // Set last, since a later write would move the time forward again. The access time is left
    // alone, and a failure here does not fail the entry.
    if (archive_entry_mtime_is_set(entry)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      ::futimens(out.get(), times);
    }
    return {};
  }

  std::string too_large() const {
    return "the archive unpacks to more than " + std::to_string(limits_.max_bytes) + " bytes";
  }

  archive* a_;
  // Borrowed, like the archive: extract owns both and keeps them open until run returns.
  int root_fd_;
  const UnpackLimits& limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  // The folder of the latest file entry, with its path relative to root_fd_ in parent_path_; the
  // two change together.
  Fd parent_fd_;
  std::string parent_path_;
};

Status extract(std::string_view bytes, const fs::path& raw, const UnpackLimits& limits) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // libarchive reads straight from this memory without copying it, so `bytes` must stay valid
  // until run returns.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(archive_error(a.get()));
  // The folder is new and ours alone; anything found linked in it is refused by the walk.
  Fd root(::open(raw.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return fail(os_error(errno));
  return Extractor(a.get(), root.get(), limits).run();
}

}  // namespace

std::optional<std::string> archive_entry_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    // Refused even where it would stay inside, as in "a/../b"; no component is resolved against
    // another.
    if (component == "..") return std::nullopt;
    // Turns "./a//b/" into "a/b"; a name such as "./" leaves nothing.
    if (!component.empty() && component != ".") {
      if (!out.empty()) out += '/';
      out.append(component);
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void reset_download_workspace(const fs::path& workspace) {
  for (const char* name : {"repo", "repo-raw"}) {
    std::error_code ec;
    fs::remove_all(workspace / name, ec);
  }
}

Status unpack_tarball(std::string_view bytes, const fs::path& workspace, const UnpackLimits& limits) {
  // Leftovers have to go first: old entries in `repo-raw` could be chosen below, and the rename
  // fails onto a `repo` that is not empty.
  reset_download_workspace(workspace);
  const fs::path raw = workspace / "repo-raw";
  std::error_code ec;
  fs::create_directories(raw, ec);
  if (ec) return fail("Failed to create extraction dir: " + ec.message());
  if (auto extracted = extract(bytes, raw, limits); !extracted.ok())
    return fail("Failed to extract tarball: " + extracted.error());

  std::vector<fs::path> folders;
  fs::directory_iterator it(raw, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_directory_following_links(it->path())) folders.push_back(it->path());
  // Directory order is unspecified; sorting by the bytes of the name makes the choice repeatable
  // for the same archive.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  if (folders.empty()) return fail("Downloaded tarball did not contain a repository directory");
  const auto with_skills = std::find_if(folders.begin(), folders.end(),
                                        [](const fs::path& f) { return find_skills_source(f).has_value(); });
  // Finding no skills is not an error here: the first folder by name becomes `repo`.
  const fs::path chosen = with_skills != folders.end() ? *with_skills : folders.front();

  // Both paths lie in the workspace, so this moves the folder without copying its files. The
  // folders not chosen go with `repo-raw` below, and a failure to delete them is ignored.
  fs::rename(chosen, workspace / "repo", ec);
  if (ec) return fail("Failed to prepare extracted repo: " + ec.message());
  fs::remove_all(raw, ec);
  return {};
}

std::optional<fs::path> find_skills_source(const fs::path& repo) {
  for (const char* name : {"skills", "scientific-skills"}) {
    const fs::path candidate = repo / name;
    if (holds_skills(candidate)) return candidate;
  }
  if (holds_skills(repo)) return repo;
  std::error_code ec;
  fs::directory_iterator it(repo, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_directory_following_links(it->path()) && holds_skills(it->path())) return it->path();
  return std::nullopt;
}

}  // namespace lumora::skills
