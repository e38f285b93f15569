/*
 * Downloads an archive into memory and unpacks it into a workspace. `download_tarball` loads the
 * settings and builds one client, then goes through the sources in each attempt, and
 * `download_tarball_once` does a single request, its handlers checking the status and size as data
 * arrives. The first source that both downloads and unpacks ends the work. A fired Stop ends it
 * too, while other failures of a try are logged and lead to the next source.
 */
#include "core/skills/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/projects/beneath.h"
#include "core/skills/install_log.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kProgressStep = 5;

// Clamps instead of wrapping, since a wrapped product would give a small, wrong percentage.
std::uint64_t saturating_times_100(std::uint64_t n) {
  return n > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : n * 100;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Steps count from the last percentage reported, not from multiples of 5. With a length of 1000,
// 40 bytes give 4 % and no line, 60 give 6 % and a line, and the next comes at 11 % or later.
std::optional<std::string> DownloadProgress::add(std::uint64_t bytes) {
  downloaded_ += bytes;
  if (!length_) {
    // One large chunk may pass several MiB and still gives one line: from 0.5 to 3.2 MiB reports
    // 3.
    const std::uint64_t mib = downloaded_ / kMiB;
    if (mib <= last_) return std::nullopt;
    last_ = mib;
    return "Downloaded " + std::to_string(mib) + " MiB";
  }
  // Guards the division below.
  if (*length_ == 0) return std::nullopt;
  const std::uint64_t percent = std::min<std::uint64_t>(100, saturating_times_100(downloaded_) / *length_);
  if (percent != 100 && percent < last_ + kProgressStep) return std::nullopt;
  // 100 % is reported once, however many chunks follow it.
  if (percent == 100 && last_ == 100) return std::nullopt;
  last_ = percent;
  return "Download progress " + std::to_string(percent) + "%";
}

std::string tarball_source_label(std::string_view url, const SkillsSettings& settings) {
  const std::string host = archive_host_name(settings);
  // An empty host has to be excluded, because searching for an empty string succeeds in any URL.
  if (!host.empty() && url.find(host) != std::string_view::npos) return "GitHub codeload";
  if (url.find(kLegacyRepository) != std::string_view::npos) return "legacy GitHub archive";
  return "GitHub archive";
}

Result<fs::path> create_download_workspace(const fs::path& temp_dir) {
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return fail("Failed to create temp dir: " + ec.message());
  const std::string base = "scientific-agent-skills-" + std::to_string(now_ms());
  for (int n = 0; n < 1000; ++n) {
    // Tries the plain name, then "-1" to "-999". `mkdir` creates or fails in one step, so two
    // installations in the same millisecond cannot share a folder.
    const fs::path candidate = temp_dir / (n == 0 ? base : base + "-" + std::to_string(n));
    // Private and new: nobody else can have planted anything inside it.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return fail("Failed to create temp dir: " + projects::os_error(errno));
  }
  return fail("Failed to create temp dir: " + projects::os_error(EEXIST));
}

Status download_tarball_once(const HttpClient& client, const std::string& url, const OperationContext& ctx,
                             const fs::path& workspace, const SkillsSettings& settings, const Stop& stop,
                             const UnpackLimits& limits) {
  reset_download_workspace(workspace);
  emit_log(ctx, "Downloading from " + tarball_source_label(url, settings) + "...");

  std::string body;
  std::optional<DownloadProgress> progress;
  // Set by a handler just before it returns false, and read below when the outcome is
  // `by_handler`.
  std::string refusal;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      refusal = "Download failed with status: " + status_text(head.status);
      return false;
    }
    if (head.length && *head.length > limits.max_bytes) {
      refusal = "Failed to read download bytes: the archive is larger than " + std::to_string(limits.max_bytes) +
                " bytes";
      return false;
    }
    // The announced length is only a hint for the buffer, so the reservation is capped at 64 MiB;
    // a larger body grows as it arrives.
    if (head.length && *head.length > 0) body.reserve(std::min<std::uint64_t>(*head.length, kLargestReservation));
    // Must happen before the first chunk, because `on_chunk` dereferences `progress` without a
    // check.
    progress.emplace(head.length);
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Needed even after the length check, as the length may be absent or wrong. `body` never
    // exceeds the limit, so the subtraction cannot wrap: with a limit of 100 and 90 held, a chunk
    // of 11 is refused.
    if (chunk.size() > limits.max_bytes - body.size()) {
      refusal = "Failed to read download bytes: the archive is larger than " + std::to_string(limits.max_bytes) +
                " bytes";
      return false;
    }
    body.append(chunk);
    if (auto line = progress->add(chunk.size())) emit_log(ctx, *line);
    return true;
  };

  const HttpOutcome outcome = http_get(client, url, kInstallerAgent, handlers, stop);
  switch (outcome.failure) {
    case HttpFailure::none: break;
    case HttpFailure::interrupted: return fail(std::string(kInterrupted));
    case HttpFailure::send: return fail("Failed to start download: " + outcome.error);
    case HttpFailure::body: return fail("Failed to read download bytes: " + outcome.error);
    case HttpFailure::by_handler: return fail(refusal);
  }
  // Reached only with the complete body, so an interrupted transfer unpacks nothing.
  return unpack_tarball(body, workspace, limits);
}

Status download_tarball(const OperationContext& ctx, const fs::path& workspace, const Stop& stop,
                        const DownloadOptions& options) {
  // Settings and client are prepared once, outside the loops; a failure here is returned at once
  // and not retried.
  auto settings = load_skills_settings(ctx.backend.config().data_dir);
  if (!settings.ok()) return fail(settings.error());
  auto client = build_skills_http_client(ctx.backend, options.timeout_secs, &ctx, *settings);
  if (!client.ok()) return fail(client.error());

  std::string last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    for (const std::string& url : archive_sources(*settings)) {
      const std::string label = tarball_source_label(url, *settings);
      emit_log(ctx, "Download attempt " + std::to_string(attempt) + "/" + std::to_string(kDownloadAttempts) + " (" +
                        label + ")");
      auto once = download_tarball_once(*client, url, ctx, workspace, *settings, stop, options.limits);
      if (once.ok()) return {};
      // Given up for the deadline or the shutdown: not one more line.
      if (stop.seen() != Interruption::none) return fail(std::string(kInterrupted));
      // Overwritten by each failure, so the final error names only the last source tried; earlier
      // ones appear in the log.
      last = label + " failed: " + once.error();
      emit_log(ctx, last);
      reset_download_workspace(workspace);
    }
    if (attempt < kDownloadAttempts) {
      // With the default step the pauses are 2 and then 4 seconds; the last attempt has none.
      const auto pause = options.pause_step * attempt;
      // Whole seconds for the log only: a pause of 1500 ms is announced as 1 but slept in full.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
      emit_log(ctx, "Retrying in " + std::to_string(seconds) + " seconds...");
      if (stop.sleep(pause) != Interruption::none) return fail(std::string(kInterrupted));
    }
  }
  return fail("Failed to download skills after " + std::to_string(kDownloadAttempts) + " attempts. Last error: " +
              last);
}

}  // namespace lumora::skills
