/*
 * Streams an installer into a temporary file and moves it to its destination only once it is
 * complete on disk. download_installer checks the request, then hands fetch two handlers that
 * share its local state: the head handler judges the response and creates the file, the chunk
 * handler fills it and reports progress. Whether the file handle is set tells the failure path if
 * there is anything to delete.
 */
#include "desktop/environment/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/backend.h"
#include "core/base/fd.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/download/fetch.h"

namespace lumora::desktop::environment {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::chrono::seconds kConnectLimit{20};

// write_all gives 0 on success, otherwise the error number that goes into the text.
Status write_chunk(int fd, std::string_view chunk) {
  if (int code = write_all(fd, chunk)) return fail("write failed: " + os_error(code));
  return {};
}

}  // namespace

void to_json(OrderedJson& json, const DownloadProgress& progress) {
  json = OrderedJson::object();
  json["url"] = progress.url;
  json["received"] = progress.received;
  json["total"] = progress.total;
  json["stage"] = progress.stage;
}

void to_json(OrderedJson& json, const InstallerDownloadResult& result) {
  json = OrderedJson::object();
  json["path"] = result.path;
  json["bytes"] = result.bytes;
}

// "README" with tag "ab12" becomes "README.download.ab12.part". An extension that is a lone dot or
// not valid UTF-8 counts as none. The result stays in the destination's folder, so the final
// rename never crosses file systems.
fs::path part_path(const fs::path& dest, std::string_view tag) {
  const std::string extension = dest.extension().native();
  const bool usable = extension.size() > 1 && is_valid_utf8(extension);
  const std::string stem = usable ? dest.filename().native() : dest.filename().native() + ".download";
  return dest.parent_path() / (stem + "." + std::string(tag) + ".part");
}

Status ensure_free_space(const fs::path& dest, std::uint64_t required, const DownloadEnv& env) {
  if (required == 0 || !env.measure) return {};
  const std::optional<DiskSpace> space = env.measure(dest);
  // Free space that cannot be measured, or reads as 0, counts as unknown and lets the download go
  // on.
  if (!space || space->free == 0 || space->free >= required) return {};
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : dest;
  // Whole units, rounded down: 6.5 GiB needed with 5.9 GiB free reads "need 6 GB, 5 GB free".
  return fail("not enough disk space: need " + std::to_string(required / kGiB) + " GB, " +
              std::to_string(space->free / kGiB) + " GB free at " + path_text_lossy(folder));
}

Result<InstallerDownloadResult> download_installer(const DownloadRequest& request, const DownloadEnv& env) {
  if (trim(request.url).empty()) return fail(std::string(kEmptyUrl));
  const fs::path dest(request.dest_path);
  // A relative destination would land wherever the application was started.
  if (!dest.is_absolute()) return fail(std::string(kDestinationNotAbsolute) + request.dest_path);
  const fs::path folder = dest.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + quoted_path(folder.native()) + ": " + ec.message());
  LUMORA_TRY(ensure_free_space(dest, request.expected_bytes, env));

  const fs::path temp = part_path(dest, new_uuid().substr(0, 8));
  Fd file;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  // As though an event went out a second ago: the first chunk always reports.
  Clock::time_point last_event = Clock::now() - std::chrono::seconds(1);
  const auto report = [&](std::string stage, std::uint64_t total) {
    if (env.progress) env.progress(DownloadProgress{request.url, received, total, std::move(stage)});
  };

  download::FetchOptions options;
  options.url = request.url;
  options.user_agent = env.user_agent;
  options.connect_timeout = kConnectLimit;
  options.stall_timeout = env.stall_timeout;
  options.shutdown = env.shutdown;
  options.system_proxy = env.system_proxy;
  download::FetchHandlers handlers;
  handlers.on_head = [&](const download::ResponseHead& head) -> Status {
    // Judged before the file is opened, so an error page is never written to disk.
    if (head.status < 200 || head.status > 299) {
      return fail("mirror responded " + std::to_string(head.status) + " for " + request.url);
    }
    declared = head.length;
    // Checked again because the server's size may differ from the caller's expectation; an
    // undeclared length becomes 0 and passes.
    LUMORA_TRY(ensure_free_space(dest, head.length.value_or(0), env));
    // Our own new file: never one another download writes, never a link.
    file = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return fail("cannot write " + quoted_path(temp.native()) + ": " + os_error(errno));
    return {};
  };
  handlers.on_chunk = [&](std::string_view chunk) -> Status {
    LUMORA_TRY(write_chunk(file.get(), chunk));
    received += chunk.size();
    // With a throttle of 200 ms, chunks at 0, 90 and 210 ms report at 0 and 210. The count already
    // includes the current chunk.
    if (Clock::now() - last_event >= env.throttle) {
      report("download", declared.value_or(0));
      last_event = Clock::now();
    }
    return {};
  };

  // The caller builds the text first, so errno is read before closing and unlinking can change it.
  // If opening failed, the handle is empty and nothing is unlinked.
  const auto abandon = [&](std::string text) -> Error {
    if (file) {
      file.reset();
      ::unlink(temp.c_str());  // nothing resumes from it; a failed download leaves nothing behind
    }
    return fail(std::move(text));
  };
  download::Fetched fetched = download::fetch(options, handlers);
  if (!fetched.ok()) {
    const download::FetchError& error = *fetched.error;
    switch (error.stage) {
      case download::Stage::refused: return abandon(error.text);
      case download::Stage::request: return abandon("download failed: " + error.text);
      case download::Stage::body:
      case download::Stage::shutdown: return abandon("download interrupted: " + error.text);
    }
  }
  // The fetch succeeded but no file was opened; no system call failed here, so a general I/O error
  // stands in for errno.
  if (!file) return abandon("cannot write " + quoted_path(temp.native()) + ": " + os_error(EIO));
  // Flushed before the rename, so that after a crash the final name does not point at data that
  // never reached the disk.
  if (::fsync(file.get()) != 0) return abandon("flush failed: " + os_error(errno));
  // Released first, so the Fd does not close the same descriptor again. From here the handle is
  // empty and abandon would delete nothing, hence the direct unlinks.
  if (::close(file.release()) != 0) {
    ::unlink(temp.c_str());
    return fail("flush failed: " + os_error(errno));
  }
  // Replaces an existing destination in one step; other programs see the old file or the new one,
  // never a partial one.
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    // Saved before unlink can overwrite errno.
    const int code = errno;
    ::unlink(temp.c_str());
    return fail("cannot finalize " + quoted_path(dest.native()) + ": " + os_error(code));
  }
  // Makes the rename itself durable. Its result is ignored, because the file is already in place.
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  // Sent regardless of the throttle; without a declared length the total is the number of bytes
  // received.
  report("done", declared.value_or(received));
  return InstallerDownloadResult{request.dest_path, received};
}

}  // namespace lumora::desktop::environment
