// Downloading a cloud project: the archive streamed into a private temporary
// file, extracted into a hidden staging folder of the destination, linked,
// then renamed into place under a free name, so no half-made project folder
// ever shows and nothing that was there before is touched.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/uuid.h"
#include "core/sync/archive.h"
#include "core/sync/operations.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// A signed decimal with an optional sign; nothing for anything else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars takes a leading minus but no plus, so a plus is removed by hand first.
  const std::string owned = trim_unicode(text);
  std::string_view digits = owned;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: an overflow sets the error, while "12x" converts to 12 without one and
  // shows only in where the reading ended.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Gives 0 for a text that is not a plain unsigned number. The length serves only as the total in
// the progress events, so a bad one does not end the download.
std::uint64_t parse_length(std::string_view text) {
  std::string owned = trim_unicode(text);
  std::string_view digits = owned;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  if (digits.empty() || digits.front() == '-') return 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

OrderedJson DownloadResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["folder"] = folder;
  out["projectName"] = project_name;
  out["lastModified"] = last_modified;
  out["fileCount"] = file_count;
  return out;
}

// The callbacks and the code after send share these locals by reference. A callback that gives up
// stores its reason in `refused` and returns false; the headers' callback also sets the stamp, the
// name, the total and the temporary file that the body's callback writes to.
Result<FetchedZip> fetch_project_zip(const SyncEnv& env, HttpClient& client, const std::string& base_url,
                                         const std::string& key, const std::string& project_id) {
  std::optional<Error> refused;
  std::optional<std::int64_t> stamp;
  // The id stands in as the name when the server sends no readable name header.
  std::string project_name = project_id;
  std::uint64_t announced = 0;
  std::optional<TempArchive> temp;
  std::uint64_t received = 0;
  Throttle throttle(env.clock);

  HttpRequest request;
  request.url = base_url + "/api/sync/project/" + project_id + "/download";
  request.headers = service_headers(key);
  request.on_response = [&](long status, const HttpHeaders& headers) {
    if (status == 401) refused = SyncError::auth(std::string(kKeyRevoked));
    else if (status == 403) refused = SyncError::http(403, "no read access to this project");
    else if (status == 404) refused = SyncError::http(404, "project not found on the server");
    else if (status != 200) refused = SyncError::server(std::string(kServerReturned) + std::to_string(status));
    if (refused) return false;
    // The stamp is checked before anything is written.
    const std::optional<std::string> stamp_text = headers.visible("x-project-lastmodified");
    if (stamp_text) stamp = parse_i64(*stamp_text);
    if (!stamp) {
      refused = SyncError::invalid_response("response is missing X-Project-LastModified");
      return false;
    }
    if (const std::optional<std::string> name = headers.visible("x-project-name")) project_name = percent_decode(*name);
    if (const std::optional<std::string> length = headers.visible("content-length")) announced = parse_length(*length);
    Result<TempArchive> created = create_temp_archive(env.temp_dir, "scrivora-sync-", project_id);
    if (!created.ok()) {
      refused = SyncError::io("failed to create temp file: " + created.error());
      return false;
    }
    temp = std::move(*created);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // The file is there by now: on_response makes it before it lets the body through.
    if (int code = write_all(temp->fd.get(), piece)) {
      refused = SyncError::io("failed to write download: " + os_error(code));
      return false;
    }
    received += piece.size();
    if (throttle.due()) emit_progress(env.emit, "download", received, announced);
    return true;
  };

  HttpExchange ex = client.send(request);
  // A failed download leaves no temporary file behind.
  RemoveFile cleanup(temp ? temp->path : fs::path());
  // The callbacks' own reason comes first, because the exchange itself would merely say that it
  // was stopped. Next come the cases without an answer, then a body that broke off.
  if (refused) return *refused;
  if (std::optional<Error> none = unanswered(ex, kUnreachable)) return *none;
  if (ex.outcome == HttpExchange::Outcome::broken_off) return SyncError::network("download interrupted: " + ex.error);
  if (!temp) {
    // A 200 whose headers never reached the callback cannot happen; be safe.
    return SyncError::invalid_response("response is missing X-Project-LastModified");
  }
  // Sent past the throttle, so the final count is reported even when the last piece's event was
  // held back.
  emit_progress(env.emit, "download", received, announced);
  // The descriptor is released first so that its owner does not close it a second time. The result
  // matters because some file systems report a failed write only at close.
  if (::close(temp->fd.release()) != 0) return SyncError::io("failed to flush download: " + os_error(errno));
  FetchedZip fetched{temp->path, *stamp, project_name};
  // From here the file belongs to the caller, and download_project puts it under a RemoveFile of
  // its own.
  cleanup.release();
  return fetched;
}

// The arguments are checked before a client is made, and the archive is fetched whole before the
// destination is touched, so a refused or broken download does not even create the destination
// folder.
Result<DownloadResult> download_project(const SyncEnv& env, std::string_view server_url,
                                            std::string_view api_key, std::string_view project_id_arg,
                                            const std::string& destination_dir) {
  Result<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error_value();
  const std::string base = normalize_base_url(server_url);
  const std::string project_id = trim_unicode(project_id_arg);
  if (base.empty() || project_id.empty()) return SyncError::invalid_response(std::string(kEmptyUrlOrId));
  // The id becomes part of the URL's path and goes into the making of the temporary file, so it is
  // checked before either use.
  if (auto problem = project_id_problem(project_id)) return SyncError::invalid_response(*problem);
  Result<HttpClient> client = HttpClient::create(env.client, env.cancel);
  if (!client.ok()) return client.error_value();
  Result<FetchedZip> fetched = fetch_project_zip(env, *client, base, *key, project_id);
  if (!fetched.ok()) return fetched.error_value();
  RemoveFile archive(fetched->archive);

  std::error_code ec;
  fs::create_directories(destination_dir, ec);
  // ENOTDIR stands in when no error was reported and yet the path is not a folder.
  if (ec || !fs::is_directory(destination_dir)) {
    return SyncError::io("failed to create destination folder: " + (ec ? ec.message() : os_error(ENOTDIR)));
  }
  const fs::path destination(destination_dir);
  // Hidden until complete; only this folder is ever removed on failure.
  const fs::path staging = destination / (".scrivora-download-" + std::to_string(now_ms()) + "-" + new_uuid().substr(0, 8));
  // mkdir fails on a name that exists, so the staging folder is known to be new and may be removed
  // whole. It lies inside the destination so that the last rename stays on one file system.
  if (::mkdir(staging.c_str(), 0777) != 0) return SyncError::io("failed to create project folder: " + os_error(errno));
  // Hands the error back so that a failure path can clean up and return in one statement. A failed
  // removal is ignored, which keeps the first error as the one reported.
  const auto discard = [&](Error error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return error;
  };

  std::string digest;
  // An exception that left this function would pass by `discard` and leave the staging folder
  // behind, so it is turned into an error here.
  Result<std::uint32_t> count = [&]() -> Result<std::uint32_t> {
    try {
      return extract_zip(fetched->archive, staging, env.emit, env.clock, env.cancel, &digest);
    } catch (const std::exception& e) {
      return SyncError::io(std::string("extraction task failed: ") + e.what());
    }
  }();
  if (!count.ok()) return discard(count.error_value());
  SyncMeta link{base, project_id, fetched->project_name, fetched->last_modified, static_cast<std::uint64_t>(now_ms()),
                digest};
  // The link is written while the folder is still hidden, so the project is already linked at the
  // moment its final name appears.
  if (Status written = write_sync_meta(staging, link); !written.ok()) return discard(written.error_value());

  // The first free name: the sanitised project name, then " (2)", " (3)", ...
  // Renaming without replacing makes the choice and the creation one step.
  const std::string name = sanitize_folder_name(fetched->project_name);
  fs::path folder;
  for (std::uint64_t n = 1;; ++n) {
    folder = destination / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
    // With "Thesis" and "Thesis (2)" already there, the first two tries fail as taken and n = 3
    // gives "Thesis (3)". Errors other than a taken name end the loop, since another number would
    // not help.
    if (rename_no_replace(staging, folder) == 0) break;
    if (errno == EEXIST || errno == ENOTEMPTY) continue;
    return discard(SyncError::io("failed to create project folder: " + os_error(errno)));
  }
  archive.now();
  emit_progress(env.emit, "done", *count, *count);
  // The project name is the server's own, not the sanitised one; the folder's path shows the name
  // that was really used.
  return DownloadResult{path_text_lossy(folder), fetched->project_name, fetched->last_modified, *count};
}

}  // namespace lumora::sync
