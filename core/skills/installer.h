// The skills installer: the skills repository into the global skills folder.
// Download, unpack, stage every skill beside the folder, swap each into place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/skills/copy_tree.h"
#include "core/skills/download.h"
#include "core/skills/stop.h"

namespace lumora::skills {

inline constexpr std::string_view kInstallTimedOut =
    "Skills installation timed out after 420 seconds. Check your network or try again later.";

struct InstallResult {
  bool success = true;
  std::uint64_t skills_installed = 0;
  std::string target_dir;
  std::string message;
};

void to_json(OrderedJson& out, const InstallResult& result);

struct InstallOptions {
  std::chrono::milliseconds limit{std::chrono::seconds(420)};
  DownloadOptions download;
};

// The command's work: the global skills folder as target, one install at a
// time, the 420-second limit and the shutdown. Answers "Backend is shutting
// down" once the shutdown ends it; no log line follows then.
Result<InstallResult> install_scientific_skills_global(const OperationContext& ctx,
                                                       const InstallOptions& options = {});

// `install_skills_to` under the limit: when it runs out while the install
// waits, the timeout line is logged and answered.
Result<InstallResult> install_skills_with_timeout(const OperationContext& ctx, const std::filesystem::path& target,
                                                  const InstallOptions& options = {});

// The steps and their log lines. Fails with kInterrupted when `stop` fired.
Result<InstallResult> install_skills_to(const OperationContext& ctx, const std::filesystem::path& target,
                                        const Stop& stop, const DownloadOptions& options = {});

// Makes the target exist, through the host's directory repair when needed.
Status ensure_target_writable(const OperationContext& ctx, const std::filesystem::path& target);

// Stages every skill folder of the repository (moving it out of `repo` when
// both are on one file system) and swaps each into `target`. Links in the
// download are never followed nor installed; a folder name met twice keeps
// its first folder. `staged`, when given, runs once every copy is staged and
// before anything is swapped. Answers the number installed.
Result<std::size_t> copy_skills(const std::filesystem::path& repo, const std::filesystem::path& target,
                                const std::function<void()>& staged = {});

// Deletes the download workspace when the installation ends, however it ends.
class TempCleanup {
 public:
  explicit TempCleanup(std::filesystem::path workspace) : workspace_(std::move(workspace)) {}
  TempCleanup(const TempCleanup&) = delete;
  TempCleanup& operator=(const TempCleanup&) = delete;
  ~TempCleanup();

 private:
  std::filesystem::path workspace_;
};

}  // namespace lumora::skills
