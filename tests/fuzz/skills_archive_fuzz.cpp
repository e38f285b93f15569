// Fuzz target for unpacking a downloaded skills archive: any bytes as the
// archive, with small caps.
//
// Property: the archive is unpacked or refused, and either way nothing is
// written outside the workspace, and nothing but folders and regular files
// is written inside it. Any breach aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/skills/unpack.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path top;
  fs::path workspace;
  fs::path outside;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "lumora-skills-archive-fuzz-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) std::abort();
    top = fs::canonical(pattern);
    workspace = top / "ws";
    outside = top / "outside";
    fs::create_directories(outside);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tree& t = tree();
  std::error_code ec;
  fs::remove_all(t.workspace, ec);
  fs::create_directories(t.workspace);
  lumora::skills::UnpackLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_entries = 2000;
  (void)lumora::skills::unpack_tarball(std::string_view(reinterpret_cast<const char*>(data), size), t.workspace,
                                       limits);

  if (!fs::is_empty(t.outside)) std::abort();
  for (const auto& entry : fs::directory_iterator(t.top))
    if (entry.path() != t.workspace && entry.path() != t.outside) std::abort();
  for (auto it = fs::recursive_directory_iterator(t.workspace); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) std::abort();
  }
  return 0;
}
