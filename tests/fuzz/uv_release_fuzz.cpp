// Fuzz target for what the uv installer reads from the network: the release's
// ".sha256" record and the release archive. The first input byte picks which;
// the rest is the text or the archive's bytes.
//
// Property: `parse_checksum` answers 64 lower-case hexadecimal digits or an
// error; `extract_programs` answers a uv program (and perhaps uvx) or an
// error, within the size limit. Any breach aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/uv/installer.h"

namespace {

constexpr std::string_view kAsset = "uv-x86_64-unknown-linux-gnu.tar.gz";
constexpr std::string_view kFolder = "uv-x86_64-unknown-linux-gnu";

void check_checksum(std::string_view text) {
  lumora::Result<std::string> digest = lumora::uv::parse_checksum(text, kAsset);
  if (!digest.ok()) return;
  if (digest->size() != 64) std::abort();
  for (char c : *digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
}

void check_archive(std::string_view bytes) {
  lumora::Result<lumora::uv::ReleasePrograms> programs = lumora::uv::extract_programs(bytes, kFolder);
  if (!programs.ok()) return;
  if (programs->uv.size() > lumora::uv::kMaxArchiveBytes) std::abort();
  if (programs->uvx && programs->uvx->size() > lumora::uv::kMaxArchiveBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) check_checksum(rest);
  else check_archive(rest);
  return 0;
}
