// The report's view of this Linux computer.
#include <glib.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <limits>

#include "core/base/files.h"
#include "core/base/json.h"
#include "desktop/environment/report.h"

namespace lumora::desktop::environment {

namespace fs = std::filesystem;

namespace {

// An overflowing product is clamped to 2^64 - 1, so an absurdly large volume reads as huge instead
// of wrapping round to a small size.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

std::string distribution_name() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    Result<std::string> text = read_whole_file(file);
    // The second file is tried when the first cannot be read or gives no name.
    if (!text.ok()) continue;
    if (std::optional<std::string> name = os_release_name(text.value())) return *name;
  }
  return "Linux";
}

}  // namespace

std::optional<DiskSpace> free_space(const fs::path& path) {
  std::error_code ec;
  fs::path place = path;
  // Only one step up is taken: if the parent is missing too, statvfs fails and the result is none.
  // A bare relative name that is not a folder has no parent to measure.
  if (!fs::is_directory(path, ec)) {
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    place = path.parent_path();
  }
  struct statvfs volume {};
  if (::statvfs(place.c_str(), &volume) != 0) return std::nullopt;
  // Both counts are in units of f_frsize: 1,000,000 blocks of 4096 bytes give 4,096,000,000 bytes.
  // f_bavail leaves out the blocks reserved for root.
  return DiskSpace{saturating_product(volume.f_blocks, volume.f_frsize),
                   saturating_product(volume.f_bavail, volume.f_frsize)};
}

Machine this_machine(const fs::path& home_dir, const runtime::ShutdownSignal* shutdown) {
  const fs::path home = home_dir.empty() ? fs::path(".") : home_dir;
  struct utsname names {};
  Machine m;
  m.platform = "linux";
  m.arch = ::uname(&names) == 0 ? names.machine : "unknown";
  m.os_version = distribution_name();
  m.home = home;
  // The XDG download folder (user-dirs.dirs), else ~/Downloads.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib owns the returned string, so it is copied into a path and not freed here.
  m.downloads = downloads && *downloads ? fs::path(downloads) : home / "Downloads";
  // effective_path computes its value once per process, so the first home passed in decides the
  // search path.
  m.search = ToolSearch{effective_path(home), home, shutdown};
  m.engine_folders = {"/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/bin"};
  m.texlive_root = "/usr/local/texlive";
  m.codex_folders = {home / ".local/bin", home / ".codex/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
  m.measure = &free_space;
  return m;
}

}  // namespace lumora::desktop::environment
