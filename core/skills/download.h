// Fetching the skills repository: three archive sources tried in up to three
// attempts with pauses, progress lines, and the download workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/skills/http_client.h"
#include "core/skills/settings.h"
#include "core/skills/stop.h"
#include "core/skills/unpack.h"

namespace lumora::skills {

inline constexpr std::string_view kInstallerAgent = "Scrivora skills installer";
inline constexpr int kDownloadAttempts = 3;
inline constexpr std::size_t kLargestReservation = std::size_t(64) << 20;
// The text of a step that gave up because its Stop fired; callers look at
// the Stop, never at this text.
inline constexpr std::string_view kInterrupted = "interrupted";

struct DownloadOptions {
  long timeout_secs = 240;                   // one request, body included
  std::chrono::milliseconds pause_step{2000};  // the pause after attempt n is n steps
  UnpackLimits limits;
};

// The lines of download progress: one per 5 percentage points of an
// announced length (always the final 100 %), or one per whole MiB without one.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::optional<std::uint64_t> length) : length_(length) {}
  // The line to emit after `bytes` more arrived, if any.
  std::optional<std::string> add(std::uint64_t bytes);

 private:
  std::optional<std::uint64_t> length_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_ = 0;
};

// "GitHub codeload", "legacy GitHub archive" or "GitHub archive".
std::string tarball_source_label(std::string_view url, const SkillsSettings& settings);

// A new folder "scientific-agent-skills-<ms>" in `temp_dir`, made for this
// installation alone (mode 0700; a taken name gets a suffix).
Result<std::filesystem::path> create_download_workspace(const std::filesystem::path& temp_dir);

// One try of one source. Fails with the try's own text; kInterrupted when the Stop fired.
Status download_tarball_once(const HttpClient& client, const std::string& url, const OperationContext& ctx,
                             const std::filesystem::path& workspace, const SkillsSettings& settings,
                             const Stop& stop, const UnpackLimits& limits = {});

// All tries; on success the repository is in `<workspace>/repo`.
Status download_tarball(const OperationContext& ctx, const std::filesystem::path& workspace, const Stop& stop,
                        const DownloadOptions& options = {});

}  // namespace lumora::skills
