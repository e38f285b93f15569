#include "core/templates/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/uuid.h"
#include "core/projects/beneath.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerSuffix = ".staging";

// Between writing a marker and locking its folder, a staging folder looks
// abandoned: the sweep and the start of a staging never overlap.
std::mutex& staging_mutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path markers_folder(const Backend& backend) { return backend.config().data_dir / kStagingMarkers; }

Error exists_failure(int code) { return fail(ErrorCode::conflict, std::string(kDestinationExists) + os_error(code)); }

int sync_parent(int parent_fd) {
  Fd fd(::openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return fsync_retrying(fd.get()) == 0 ? 0 : errno;
}

// Removes the staging folder a marker names when no call holds it; true when
// the marker may go.
bool clear_marked(const fs::path& staging) {
  const std::string name = staging.filename().native();
  if (!name.starts_with(kStagingPrefix)) return true;  // not ours: never touched
  Fd parent(::open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno == ENOENT;
  Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return errno == ENOENT;
  // A lock that is taken belongs to a creation still running.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return projects::remove_tree_at(parent.get(), name) == 0;
}

}  // namespace

Result<Staging> begin_staging(const Backend& backend, int parent_fd, const fs::path& parent) {
  const std::lock_guard hold(staging_mutex());
  Staging staging;
  const std::string id = new_uuid();
  staging.name = std::string(kStagingPrefix) + id;
  std::error_code ec;
  fs::create_directories(markers_folder(backend), ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  staging.marker = markers_folder(backend) / (id + std::string(kMarkerSuffix));
  // The marker first: a crash at any later point leaves a folder it names.
  LUMORA_TRY(atomic_bytes(staging.marker, (parent / staging.name).native()));
  if (::mkdirat(parent_fd, staging.name.c_str(), 0777) != 0) {
    const int code = errno;
    ::unlink(staging.marker.c_str());
    return exists_failure(code);
  }
  staging.fd = Fd(::openat(parent_fd, staging.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.fd || ::flock(staging.fd.get(), LOCK_EX) != 0) {
    const int code = errno;
    abandon_staging(staging, parent_fd);
    return os_failure(code);
  }
  return staging;
}

void abandon_staging(Staging& staging, int parent_fd) {
  projects::remove_tree_at(parent_fd, staging.name);
  staging.fd.reset();
  ::unlink(staging.marker.c_str());
}

Status rename_into_place(Staging& staging, int parent_fd, const std::string& name) {
  int rc = static_cast<int>(::syscall(SYS_renameat2, parent_fd, staging.name.c_str(), parent_fd, name.c_str(),
                                      RENAME_NOREPLACE));
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // Without RENAME_NOREPLACE (some network file systems): claim the name
    // with an empty folder, which rename may replace and nobody else can.
    if (::mkdirat(parent_fd, name.c_str(), 0777) != 0) return exists_failure(errno);
    rc = ::renameat(parent_fd, staging.name.c_str(), parent_fd, name.c_str());
    if (rc != 0) {
      const int code = errno;
      ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
      return os_failure(code);
    }
  }
  if (rc != 0) return errno == EEXIST || errno == ENOTEMPTY ? exists_failure(EEXIST) : os_failure(errno);
  if (int code = sync_parent(parent_fd)) return os_failure(code);
  return {};
}

void finish_staging(Staging& staging) {
  staging.fd.reset();
  ::unlink(staging.marker.c_str());
}

void remove_stale_staging(const Backend& backend) {
  const std::lock_guard hold(staging_mutex());
  const fs::path folder = markers_folder(backend);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path marker = it->path();
    const std::string name = marker.filename().native();
    if (name.ends_with(".tmp")) {
      ::unlink(marker.c_str());  // a marker cut off while it was written
      continue;
    }
    if (!name.ends_with(kMarkerSuffix)) continue;
    auto staging = read_whole_file(marker);
    if (!staging.ok() || clear_marked(fs::path(*staging))) ::unlink(marker.c_str());
  }
}

}  // namespace lumora::templates
