#include <fcntl.h>
#include <sys/stat.h>

#include "core/project_preview/preview.h"

namespace lumora::project_preview {

std::optional<std::uint64_t> created_at(const std::filesystem::path& folder) {
  // Birth time comes only through statx, and only from file systems that
  // record it; the rest fall back to the modification time.
  struct statx st {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  const struct statx_timestamp* time = nullptr;
  if (st.stx_mask & STATX_BTIME) {
    time = &st.stx_btime;
  } else if (st.stx_mask & STATX_MTIME) {
    time = &st.stx_mtime;
  } else {
    return std::nullopt;
  }
  if (time->tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(time->tv_sec) * 1000 + time->tv_nsec / 1'000'000;
}

}  // namespace lumora::project_preview
