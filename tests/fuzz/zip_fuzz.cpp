// Fuzz target for the zip reader and the entry path rule. The input is a zip
// archive (or anything else); the stored names are also fed to the rule.
//
// Property: reading the directory and every entry answers an error or data,
// never more than the entry announces; every safe path is relative, without
// empty, "." or ".." components, NUL bytes or backslashes. Any breach aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sync/zip_reader.h"

namespace {

void check_path(std::string_view name) {
  const std::optional<std::string> safe = lumora::sync::safe_entry_path(name);
  if (!safe) return;
  if (safe->empty() || safe->front() == '/' || safe->find('\0') != std::string::npos ||
      safe->find('\\') != std::string::npos) {
    std::abort();
  }
  std::string_view rest = *safe;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") std::abort();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_path(std::string_view(reinterpret_cast<const char*>(data), size));
  const int fd = ::memfd_create("zip-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  auto entries = lumora::sync::read_zip_directory(fd);
  if (entries.ok()) {
    std::size_t seen = 0;
    for (const lumora::sync::ZipEntry& entry : *entries) {
      if (++seen > 64) break;
      check_path(entry.raw_name);
      std::uint64_t bytes = 0;
      (void)lumora::sync::read_zip_entry(fd, entry, [&](std::string_view piece) {
        bytes += piece.size();
        if (bytes > entry.size) std::abort();
        return bytes < (1u << 20);
      });
    }
  }
  ::close(fd);
  return 0;
}
