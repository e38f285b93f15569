/*
 * Lists a template folder, then opens, reads and creates entries in it relative to open
 * descriptors. The walk goes depth first and records two spellings of a file's path: a text key
 * for comparing and reporting, and the raw bytes that open_template_file needs to find it again.
 * Opening notes the size, and read_chunks holds the content to that size. The first error ends a
 * walk or a read, leaving the caller with partial results to discard.
 */
#include "core/templates/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/projects/beneath.h"
#include "core/templates/library.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::size_t kChunk = 256 * 1024;

// Left out at every depth, files and folders alike: version control, our own
// state, environments and build products.
constexpr std::array<std::string_view, 10> kSkippedNames = {
    ".git", ".dazazuridur", ".lumora", ".radeverovuru", "node_modules", "__pycache__", ".venv", "venv", "env", "target"};
constexpr std::array<std::string_view, 18> kSkippedSuffixes = {
    ".aux", ".log", ".out", ".toc", ".lof", ".lot", ".fls", ".fdb_latexmk", ".synctex",
    ".synctex.gz", ".blg", ".bbl", ".nav", ".snm", ".vrb", ".run.xml", ".bcf", ".pyc"};

// Names must match exactly, while suffixes are compared after lowering ASCII letters: "Paper.AUX"
// is left out, "Target" is kept. A folder named "old.log" is dropped with everything in it,
// because the walk asks before it descends.
bool skipped(const std::string& text) {
  if (std::find(kSkippedNames.begin(), kSkippedNames.end(), text) != kSkippedNames.end()) return true;
  std::string lowered = text;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return std::any_of(kSkippedSuffixes.begin(), kSkippedSuffixes.end(),
                     [&](std::string_view suffix) { return lowered.ends_with(suffix); });
}

std::string shown_text(const fs::path& path) { return path_text_lossy(path); }

Error link_refused(const fs::path& shown) { return fail(std::string(kSymlinksUnsupported) + shown_text(shown)); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Both prefixes grow by one name per level, while `folder` stays the top folder, so error texts
// show the full path. `out` is shared by all levels, which lets `seen` catch clashes between
// different folders.
Status walk(int dir_fd, const fs::path& folder, const std::string& key_prefix, const std::string& raw_prefix,
            WalkedTree& out) {
  // The listing gets a descriptor of its own because closedir closes it, while dir_fd belongs to
  // the caller and is still used for the entries below.
  const int listing_fd = ::openat(dir_fd, ".", kFolderFlags);
  if (listing_fd < 0) return os_failure(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd));
  if (!dir) {
    // A failed fdopendir leaves the descriptor with us, and closing it may overwrite errno.
    const int code = errno;
    ::close(listing_fd);
    return os_failure(code);
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return os_failure(errno);
      return {};
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string text = utf8_lossy(name);
    if (skipped(text)) continue;

    const std::string raw = raw_prefix.empty() ? name : raw_prefix + "/" + name;
    const fs::path shown = folder / raw;
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (S_ISLNK(st.st_mode)) return link_refused(shown);

    std::string key = key_prefix.empty() ? text : key_prefix + "/" + text;
    std::replace(key.begin(), key.end(), '\\', '/');
    LUMORA_TRY(relative(key));
    // Two raw names can decode to one text, and a file named "a\b" gets the same key as "b" in
    // folder "a". Without this check the later file would silently replace the earlier one in
    // `files`.
    if (!out.seen.insert(key).second) return fail(std::string(kAmbiguousNames) + key);

    if (S_ISDIR(st.st_mode)) {
      // A folder is listed before its contents, so creating folders in this order meets parents
      // first.
      out.directories.push_back(key);
      Fd child(::openat(dir_fd, name.c_str(), kFolderFlags | O_NOFOLLOW));
      // The entry may have changed since fstatat. With these flags a link fails with ELOOP or
      // ENOTDIR, so both are reported as a link.
      if (!child) return errno == ELOOP || errno == ENOTDIR ? link_refused(shown) : os_failure(errno);
      LUMORA_TRY(walk(child.get(), folder, key, raw, out));
    } else if (S_ISREG(st.st_mode)) {
      out.files.insert_or_assign(std::move(key), raw);
    } else {
      return fail(std::string(kUnsupportedFile) + shown_text(shown));
    }
  }
}

}  // namespace

Status walk_template(int folder_fd, const fs::path& folder, WalkedTree& out) {
  return walk(folder_fd, folder, "", "", out);
}

Result<OpenedFile> open_template_file(int folder_fd, const std::string& source, const fs::path& shown) {
  const auto read_failure = [&](int code) -> Error {
    if (code == ELOOP) return link_refused(shown);
    return fail(code == ENOENT ? ErrorCode::not_found : ErrorCode::system, shown_text(shown) + ": " + os_error(code));
  };
  const auto slash = source.rfind('/');
  // Owns the folder that parent_fd refers to, so it must live until the file is open. For
  // "a/b/c.tex" that folder is "a/b"; a name without a slash uses folder_fd directly.
  Fd parent;
  int parent_fd = folder_fd;
  if (slash != std::string::npos) {
    projects::Opened opened = projects::open_folder_beneath(folder_fd, std::string_view(source).substr(0, slash), false);
    if (!opened.ok()) return read_failure(opened.error);
    parent = std::move(opened.fd);
    parent_fd = parent.get();
  }
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  // Non-blocking: a pipe swapped in since the walk must not wait for a writer.
  Fd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return read_failure(errno);
  struct stat st;
  // Asking the open descriptor ties type and size to the very file that will be read, whatever
  // happens to its name.
  if (::fstat(fd.get(), &st) != 0) return read_failure(errno);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kUnsupportedFile) + shown_text(shown));
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Status read_chunks(OpenedFile& file, const fs::path& shown, const std::function<Status(std::string_view)>& chunk) {
  // One buffer per thread serves every call, so `chunk` must not keep its view after returning,
  // nor start another read_chunks on the same thread.
  thread_local std::string buffer(kChunk, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(shown_text(shown) + ": " + os_error(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the bytes are handed on, so `chunk` never receives more than file.size bytes,
    // even if the file keeps growing.
    if (total > file.size) return fail(std::string(kTemplateChanged));
    LUMORA_TRY(chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  // A file that shrank shows only here, after `chunk` has already consumed its bytes.
  if (total != file.size) return fail(std::string(kTemplateChanged));
  return {};
}

Result<Fd> make_folders(int root_fd, std::string_view relative) {
  projects::Opened opened = projects::open_folder_beneath(root_fd, relative, true);
  if (!opened.ok()) return os_failure(opened.error);
  return std::move(opened.fd);
}

}  // namespace lumora::templates
