/*
 * Copies a folder tree by mutual recursion: `copy_into` makes one destination folder and walks its
 * source, and `copy_entry` decides for each entry whether to descend, copy bytes or pass it over.
 * One `Walk` goes through the whole recursion, holding the rules, the chain of open source folders
 * and the destination's identity. Skipped entries count as success, while a failed file copy ends
 * the whole copy and leaves behind what was already written.
 */
#include "core/skills/copy_tree.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/projects/beneath.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;
using projects::Fd;
using projects::os_error;

using Identity = std::pair<dev_t, ino_t>;

// Folders are compared by device and inode, so the same folder is recognised under whatever path
// it is reached.
struct Walk {
  const CopyRules& rules;
  // The folders being copied from, outermost first: a link back to one of
  // them would copy without end.
  std::vector<Identity> ancestors;
  // The destination's root: a source that contains it must not copy the copy.
  Identity destination{};
};

// Returns 0 or an errno value. Null offsets make both calls use and advance the files' own
// positions, so the second loop carries on where the first stopped.
int copy_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These codes mean the kernel cannot do this kind of copy for these two files, so `sendfile`
    // is tried. Others, such as a full disk, are real failures.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  for (;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, std::size_t(1) << 30);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
  }
}

int copy_file(const fs::path& from, const fs::path& to, mode_t mode, bool through_link) {
  // Unless the caller already approved a link, O_NOFOLLOW makes the open fail if a link has taken
  // the file's place since `lstat`.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (through_link ? 0 : O_NOFOLLOW)));
  if (!in.valid()) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;  // swapped for something else meanwhile
  // The mask keeps the permission bits, including execute, and drops set-user-id, set-group-id and
  // sticky; the umask still applies.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!out.valid()) return errno;
  return copy_contents(in.get(), out.get());
}

Status copy_into(const fs::path& src, const fs::path& dst, Walk& walk);

// One entry of a source folder, by its own type and, for links, the rules.
Status copy_entry(const fs::path& path, const fs::path& to, Walk& walk) {
  struct stat own;
  if (::lstat(path.c_str(), &own) != 0) return {};  // gone meanwhile: passed over
  struct stat st = own;
  if (S_ISLNK(own.st_mode)) {
    if (!walk.rules.follow_links_within) return {};
    std::error_code ec;
    // Resolves the whole chain of links, so the check sees the final place. A dangling or looping
    // link gives an error and is passed over.
    const fs::path target = fs::canonical(path, ec);
    if (ec || !is_within(target, *walk.rules.follow_links_within)) return {};
    if (::stat(target.c_str(), &st) != 0) return {};
  }
  if (S_ISDIR(st.st_mode)) {
    const Identity id{st.st_dev, st.st_ino};
    if (id == walk.destination) return {};
    // Only the current chain is searched: two sibling links to one folder are both copied.
    if (std::find(walk.ancestors.begin(), walk.ancestors.end(), id) != walk.ancestors.end()) return {};
    return copy_into(path, to, walk);
  }
  if (!S_ISREG(st.st_mode)) return {};
  if (const int code = copy_file(path, to, st.st_mode, S_ISLNK(own.st_mode)))
    return fail("Failed to copy " + path_text_lossy(path) + ": " + os_error(code));
  return {};
}

Status copy_into(const fs::path& src, const fs::path& dst, Walk& walk) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return fail("Failed to create dir " + path_text_lossy(dst) + ": " + ec.message());
  struct stat here;
  if (::stat(src.c_str(), &here) != 0) return fail("Failed to read dir " + path_text_lossy(src) + ": " + os_error(errno));
  // True only for the outermost call. It comes after `create_directories` because the destination
  // must exist to have an identity.
  if (walk.ancestors.empty()) {
    struct stat out;
    if (::stat(dst.c_str(), &out) == 0) walk.destination = {out.st_dev, out.st_ino};
  }
  walk.ancestors.emplace_back(here.st_dev, here.st_ino);
  fs::directory_iterator it(src, ec);
  if (ec) return fail("Failed to read dir " + path_text_lossy(src) + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A followed link's copy takes the link's own name, not its target's.
    LUMORA_TRY(copy_entry(it->path(), dst / it->path().filename(), walk));
  }
  walk.ancestors.pop_back();
  return {};
}

}  // namespace

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Comparing components keeps "/a/bc" out of "/a/b": "bc" differs from "b", although the text
  // begins the same.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Status copy_dir_recursive(const fs::path& src, const fs::path& dst, const CopyRules& rules) {
  Walk walk{rules, {}, {}};
  return copy_into(src, dst, walk);
}

}  // namespace lumora::skills
