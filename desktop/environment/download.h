// Installer downloads: one HTTPS file streamed into its own temporary file
// beside the destination, flushed to disk and renamed into place, with the
// free space checked before the request and against the declared size, and
// progress reported at most every 200 ms (and once more at the end).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/download/proxy.h"
#include "desktop/environment/report.h"

namespace lumora::desktop::environment {

inline constexpr std::string_view kEmptyUrl = "download URL is empty";
inline constexpr std::string_view kDestinationNotAbsolute = "download destination must be an absolute path: ";

struct DownloadProgress {
  std::string url;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string stage;  // "download", then "done" last
};
void to_json(OrderedJson& json, const DownloadProgress& progress);

struct InstallerDownloadResult {
  std::string path;
  std::uint64_t bytes = 0;
};
void to_json(OrderedJson& json, const InstallerDownloadResult& result);

struct DownloadRequest {
  std::string url;
  std::string dest_path;
  std::uint64_t expected_bytes = 0;  // 0: none expected
};

struct DownloadEnv {
  std::function<std::optional<DiskSpace>(const std::filesystem::path&)> measure = &free_space;
  std::function<void(const DownloadProgress&)> progress;
  std::string user_agent;
  const runtime::ShutdownSignal* shutdown = nullptr;
  download::SystemProxyLookup system_proxy;
  std::chrono::milliseconds throttle{200};
  std::chrono::seconds stall_timeout{60};
};

// The temporary file's name: the destination's with its extension followed
// by a tag of its own and ".part" ("MacTeX.pkg" -> "MacTeX.pkg.<tag>.part";
// without an extension, "download" stands for it), so no two downloads
// ever write one file.
std::filesystem::path part_path(const std::filesystem::path& dest, std::string_view tag);


// Fails with "not enough disk space: need N GB, M GB free at FOLDER" when the
// volume can be measured and has less free than `required`.
Status ensure_free_space(const std::filesystem::path& dest, std::uint64_t required, const DownloadEnv& env);

Result<InstallerDownloadResult> download_installer(const DownloadRequest& request, const DownloadEnv& env);

}  // namespace lumora::desktop::environment
