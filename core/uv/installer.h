// Installing uv for the user from its official release: the archive built for
// this machine and the SHA-256 digest published beside it, both over HTTPS.
// The archive must match the digest; only the uv and uvx programs are taken
// from it, each written into ~/.local/bin through a temporary file and a
// rename. Nothing downloaded is run before it is verified, and the install
// succeeds only when the installed uv then answers `--version`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::uv {

// uv's own release page; the page may give another address (a setting).
inline constexpr std::string_view kDefaultReleaseUrl = "https://github.com/astral-sh/uv/releases/latest/download";
inline constexpr std::string_view kReleaseNotHttps = "The uv release address must begin with https://: ";
inline constexpr std::string_view kInstallFailed = "uv installation failed: ";
inline constexpr std::uint64_t kMaxArchiveBytes = 256u << 20;

// The release archive's name for this processor (`uname -m`):
// "uv-x86_64-unknown-linux-gnu.tar.gz" and the like.
Result<std::string> release_asset_name(std::string_view machine);
std::string machine_name();  // uname -m

// The digest of a ".sha256" file ("<64 hex digits> [*]<name>"), lower-case.
// A file that names another archive than `asset` is refused.
Result<std::string> parse_checksum(std::string_view text, std::string_view asset);

// The uv and uvx programs of a release archive: regular files named "uv" and
// "uvx" at the top or in the archive's one folder `folder`. Anything else in
// the archive is left alone; an archive without uv is refused.
struct ReleasePrograms {
  std::string uv;
  std::optional<std::string> uvx;
};
Result<ReleasePrograms> extract_programs(std::string_view archive, std::string_view folder);

struct InstallPlan {
  std::string release_url;          // without a trailing "/"
  std::filesystem::path bin_dir;    // ~/.local/bin, made usable beforehand
  std::string machine;              // uname -m
};

// The whole installation, reporting each step as one line. True only when the
// installed uv answered `--version`; on any failure the last line says why
// and nothing has been installed.
bool run_install(const InstallPlan& plan, const Backend& backend, const std::function<void(std::string)>& line);

// The address as the page gave it: null or empty means uv's own release page;
// any other address must be HTTPS. A trailing "/" is dropped.
Result<std::string> release_url(const std::optional<std::string>& given);

}  // namespace lumora::uv
