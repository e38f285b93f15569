// Uploading a linked project and creating a cloud project from a folder: the
// folder packed into a private temporary archive, read into memory, and sent
// as one multipart part in 256 KiB slices with a progress event each. An
// upload that overwrites a server version this folder never had (after a
// conflict) first keeps that version in ".lumora/sync-conflicts/".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/projects/beneath.h"
#include "core/sync/archive.h"
#include "core/sync/folder_state.h"
#include "core/sync/operations.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// Bytes per slice: an archive of 600000 bytes makes two full slices and a last one of 75712.
constexpr std::size_t kSlice = 262144;

// The archive's bytes are what gets sent; the digest, file count and warnings beside them are used
// once the server has accepted the upload.
struct PackedBytes {
  std::string bytes;
  Packed pack;
};

// Packs into a private temporary archive, reads it back whole and removes it.
Result<PackedBytes> pack_to_memory(const SyncEnv& env, const fs::path& root, std::string_view prefix,
                                       std::string_view name, const Emit& emit) {
  Result<TempArchive> temp = create_temp_archive(env.temp_dir, prefix, name);
  if (!temp.ok()) return SyncError::io("failed to create zip: " + temp.error());
  // Set up as soon as the file exists, so each return below unlinks it. The guard is destroyed
  // before the descriptor, which is fine on Linux, where an open file can be unlinked.
  RemoveFile remove(temp->path);
  // The lambda turns a standard exception thrown while packing into an ordinary error result, so
  // callers have one kind of failure to handle.
  Result<Packed> pack = [&]() -> Result<Packed> {
    try {
      return pack_project(root, temp->fd.get(), emit, env.clock, env.cancel);
    } catch (const std::exception& e) {
      return SyncError::io(std::string("packing task failed: ") + e.what());
    }
  }();
  if (!pack.ok()) return pack.error_value();
  PackedBytes packed;
  packed.pack = std::move(*pack);
  // The same descriptor serves for packing and reading, so its offset goes back to the start;
  // reading from where packing left it could miss the archive.
  if (::lseek(temp->fd.get(), 0, SEEK_SET) != 0) return SyncError::io("failed to read packed zip: " + os_error(errno));
  if (int code = read_fd(temp->fd.get(), packed.bytes)) return SyncError::io("failed to read packed zip: " + os_error(code));
  return packed;
}

MimePart zip_part(const std::string& bytes, const Emit& emit) {
  MimePart part;
  part.name = "zip";
  part.filename = "project.zip";
  part.content_type = "application/zip";
  part.data = bytes;
  part.slice_size = kSlice;
  // The callback holds its own copy of the emitter, because it is called during the send, after
  // this function has returned.
  part.on_slice = [emit](std::uint64_t end, std::uint64_t total) { emit_progress(emit, "upload", end, total); };
  return part;
}

// The integer member of a JSON object body, or nothing.
std::optional<std::int64_t> integer_member(std::string_view body, const char* key) {
  Result<Json> parsed = parse_strict_json(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto it = parsed->find(key);
  if (it == parsed->end()) return std::nullopt;
  // A member of another type, or a number such as 17.5, gives nothing, just like a missing member;
  // callers turn both into the same error.
  return json_i64(*it);
}

// Keeps the server's current version in a new set of ".lumora/sync-conflicts"
// before the upload replaces it. A kept-set folder that is a link is refused
// before anything is fetched or written.
Status keep_server_version(const SyncEnv& env, HttpClient& client, const std::string& base,
                               const std::string& key, const std::string& project_id, const fs::path& root) {
  // From here on the folders are reached through open descriptors, and the new set is made, opened
  // and renamed relative to the one for the kept sets.
  Result<Fd> top = open_project_root(root);
  if (!top.ok()) return SyncError::io("failed to keep the server's version: " + top.error());
  Result<Fd> sets = open_kept_sets(top->get(), kConflictSets);
  if (!sets.ok()) return sets.error_value();
  Result<FetchedZip> fetched = fetch_project_zip(env, client, base, key, project_id);
  if (!fetched.ok()) return fetched.error_value();
  // The downloaded archive belongs to this function now and is removed on success and failure
  // alike.
  RemoveFile archive(fetched->archive);
  // Filled under a hidden name, so a set cut short never passes for a whole one.
  const std::string incoming = ".incoming-" + std::to_string(now_ms());
  // mkdirat fails on an existing entry, so past this point the folder is one made by this call.
  // That is why a failure here returns directly and does not go through the cleanup below, which
  // could delete something else.
  if (::mkdirat(sets->get(), incoming.c_str(), 0777) != 0) {
    return SyncError::io("failed to keep the server's version: " + os_error(errno));
  }
  // Removes the partly filled folder and hands the error back. Failures between creating the
  // folder and renaming it must return through this, or the hidden folder stays behind.
  const auto discard = [&](Error error) {
    projects::remove_tree_at(sets->get(), incoming);
    return error;
  };
  // O_PATH gives a handle that serves as a base for relative calls, and the other flags refuse a
  // link or a plain file under that name.
  Fd incoming_fd(::openat(sets->get(), incoming.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!incoming_fd) return discard(SyncError::io("failed to keep the server's version: " + os_error(errno)));
  Result<std::uint32_t> count = extract_zip_at(fetched->archive, incoming_fd.get(), env.emit, env.clock, env.cancel);
  if (!count.ok()) return discard(count.error_value());
  // The server's stamp goes into the name: a version last modified at 250 is labelled
  // "server-250".
  const std::string stem = kept_set_stem(now_ms(), "server-" + std::to_string(fetched->last_modified));
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stem : stem + "." + std::to_string(n);
    // Renaming within one folder makes the finished set appear in a single step. If the stem is
    // taken, the next names end in ".2", ".3" and so on, up to ".1000"; an error other than a
    // taken name ends the search at once.
    if (rename_no_replace_at(sets->get(), incoming.c_str(), sets->get(), name.c_str()) == 0) break;
    if (errno != EEXIST || n >= 1000) return discard(SyncError::io("failed to keep the server's version: " + os_error(errno)));
  }
  // Pruned after the new set is in place, so a download or extraction that fails costs no older
  // set.
  prune_kept_sets(top->get(), kConflictSets);
  return {};
}

OrderedJson warnings_json(const std::vector<std::string>& warnings) {
  // Starts as an array, so no warnings gives [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const std::string& warning : warnings) out.push_back(warning);
  return out;
}

}  // namespace

OrderedJson UploadResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["lastModified"] = last_modified;
  out["fileCount"] = file_count;
  out["zipBytes"] = zip_bytes;
  out["warnings"] = warnings_json(warnings);
  return out;
}

OrderedJson CreateResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["folder"] = folder;
  out["projectId"] = project_id;
  out["projectName"] = project_name;
  out["lastModified"] = last_modified;
  out["fileCount"] = file_count;
  out["zipBytes"] = zip_bytes;
  out["warnings"] = warnings_json(warnings);
  return out;
}

// Checks the input, locks the folder, keeps the server's version where needed, packs, sends, and
// then updates the link. The link is written only after a 200 with an integer lastModified, so a
// rejected upload leaves the recorded base as it was and can be tried again.
Result<UploadResult> upload_project(const SyncEnv& env, std::string_view server_url, std::string_view api_key,
                                        std::string_view project_id_arg, std::int64_t base_last_modified,
                                        const std::string& project_root) {
  Result<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error_value();
  const std::string base = normalize_base_url(server_url);
  const std::string project_id = trim_unicode(project_id_arg);
  // Emptiness needs its own test, since project_id_problem finds nothing wrong with an empty id.
  if (project_id.empty() || base.empty()) return SyncError::invalid_response(std::string(kEmptyUrlOrId));
  if (auto problem = project_id_problem(project_id)) return SyncError::invalid_response(*problem);
  std::error_code ec;
  // The error_code form doesn't throw; a missing or unreadable path simply counts as no folder.
  if (!fs::is_directory(project_root, ec)) return SyncError::io(std::string(kFolderNotFound) + project_root);
  const fs::path root(project_root);
  // Held until the function returns, so it covers packing as well as the link update. Unfinished
  // work in the folder is settled only under the lock.
  std::optional<FolderLock> lock = FolderLock::wait(root);
  if (lock) LUMORA_TRY(settle_folder(root));

  Result<HttpClient> client = HttpClient::create(env.client, env.cancel);
  if (!client.ok()) return client.error_value();
  // A base other than the link's means overwriting a version this folder
  // never had: keep it before it is gone from the server.
  const std::optional<SyncMeta> linked = read_sync_meta(root);
  // Example: the link records base 100 and the server answered a conflict at 250. A new call with
  // base 250 differs from 100, so the server's version is kept first; a call with base 100 skips
  // this. Both URLs are normalized, so a trailing slash doesn't make the same server look like
  // another.
  if (linked && linked->project_id == project_id && normalize_base_url(linked->server_url) == base &&
      linked->base_last_modified != base_last_modified) {
    LUMORA_TRY(keep_server_version(env, *client, base, *key, project_id, root));
  }

  Result<PackedBytes> packed = pack_to_memory(env, root, "scrivora-upload-", project_id, env.emit);
  if (!packed.ok()) return packed.error_value();
  const auto zip_bytes = static_cast<std::uint64_t>(packed->bytes.size());

  HttpRequest request;
  request.method = "POST";
  request.url = base + "/api/sync/project/" + project_id + "/upload";
  request.headers = service_headers(*key);
  // Tells the server which version this upload builds on; the 409 branch below handles the answer
  // when it holds another.
  request.headers.push_back({"X-Base-LastModified", std::to_string(base_last_modified)});
  request.parts.push_back(zip_part(packed->bytes, env.emit));
  HttpExchange ex = client->send(request);
  if (std::optional<Error> none = unanswered(ex, "upload failed: ")) return *none;
  // A body that broke off reads as empty.
  const std::string body = ex.outcome == HttpExchange::Outcome::complete ? ex.body : std::string();
  const std::optional<std::string> message = server_message(body);
  const long status = ex.status;
  if (status == 200) {
    const std::optional<std::int64_t> stamp = integer_member(body, "lastModified");
    if (!stamp) return SyncError::invalid_response("upload response is missing lastModified");
    // Read again to carry over what isn't set below, such as the project name. A folder without a
    // readable link gets the project id as its name.
    SyncMeta link = read_sync_meta(root).value_or(SyncMeta{"", "", project_id, 0, 0, std::nullopt});
    link.server_url = base;
    link.project_id = project_id;
    // The server's new stamp becomes the base, so the next upload builds on the version just
    // stored and not on the one sent in the header.
    link.base_last_modified = *stamp;
    link.synced_at = static_cast<std::uint64_t>(now_ms());
    // The digest comes from the pack, so it describes what was sent even if a file in the folder
    // has changed since.
    link.content_digest = packed->pack.digest;
    LUMORA_TRY(write_sync_meta(root, link));
    // Emitted after the link is written, so a listener that reacts to "done" can already read the
    // new base.
    emit_progress(env.emit, "done", zip_bytes, zip_bytes);
    return UploadResult{*stamp, packed->pack.file_count, zip_bytes, packed->pack.warnings};
  }
  if (status == 400 || status == 413) {
    // The server's own text wins, even when it is empty; the built text is used when the body has
    // no string message.
    return SyncError::http(static_cast<std::uint16_t>(status),
                           message.value_or("server rejected the upload (" + std::to_string(status) + ")"));
  }
  if (status == 401) return SyncError::auth(std::string(kKeyRevoked));
  if (status == 403) return SyncError::http(403, "no write access to this project");
  if (status == 404) return SyncError::http(404, "project not found on the server");
  if (status == 409) {
    // The stamp goes to the caller with the conflict, as the base to pass if the user chooses to
    // overwrite. Without it that choice couldn't be made, so its absence is an error of its own.
    const std::optional<std::int64_t> current = integer_member(body, "currentLastModified");
    if (!current) return SyncError::invalid_response("conflict response is missing currentLastModified");
    return SyncError::conflict(*current, message.value_or("project has changed on the server"));
  }
  // Any status not handled above ends here, 201 included, since an upload counts as done on 200
  // alone.
  return SyncError::server(std::string(kServerReturned) + std::to_string(status));
}

// Returns the trimmed name, and callers must send that one, because the checks apply to it and not
// to the raw input.
Result<std::string> validate_project_name(std::string_view name) {
  std::string trimmed = trim_unicode(name);
  if (trimmed.empty()) return SyncError::invalid_response("project name is empty");
  if (trimmed.find_first_of("/\\") != std::string::npos) {
    return SyncError::invalid_response("project name must not contain / or \\");
  }
  // Counted in characters, not bytes: 120 times "é" is 240 bytes and passes.
  if (scalar_count(trimmed) > 120) return SyncError::invalid_response("project name is too long");
  return trimmed;
}

// Works like an upload, but with no base stamp and no kept server version, as there is nothing on
// the server to replace. The link is built from the reply, so a reply that fails the checks leaves
// the folder's link untouched.
Result<CreateResult> create_project(const SyncEnv& env, std::string_view server_url, std::string_view api_key,
                                        std::string_view name_arg, const std::string& project_root) {
  Result<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error_value();
  const std::string base = normalize_base_url(server_url);
  if (base.empty()) return SyncError::invalid_response(std::string(kEmptyUrl));
  std::error_code ec;
  if (!fs::is_directory(project_root, ec)) return SyncError::io(std::string(kFolderNotFound) + project_root);
  // Checked before the lock and the packing, so a bad name fails early and leaves the folder
  // alone.
  Result<std::string> name = validate_project_name(name_arg);
  if (!name.ok()) return name.error_value();
  const fs::path root(project_root);
  std::optional<FolderLock> lock = FolderLock::wait(root);
  if (lock) LUMORA_TRY(settle_folder(root));

  Result<PackedBytes> packed = pack_to_memory(env, root, "scrivora-create-", *name, env.emit);
  if (!packed.ok()) return packed.error_value();
  const auto zip_bytes = static_cast<std::uint64_t>(packed->bytes.size());
  Result<HttpClient> client = HttpClient::create(env.client, env.cancel);
  if (!client.ok()) return client.error_value();

  HttpRequest request;
  request.method = "POST";
  request.url = base + "/api/sync/projects";
  request.headers = service_headers(*key);
  // Percent-encoded because header values are safest in plain ASCII: "café" goes as "caf%C3%A9".
  // The form part below carries the same name unencoded.
  request.headers.push_back({"X-Project-Name", percent_encode(*name)});
  MimePart name_part;
  name_part.name = "name";
  name_part.data = *name;
  request.parts.push_back(std::move(name_part));
  request.parts.push_back(zip_part(packed->bytes, env.emit));
  HttpExchange ex = client->send(request);
  if (std::optional<Error> none = unanswered(ex, "upload failed: ")) return *none;
  const std::string body = ex.outcome == HttpExchange::Outcome::complete ? ex.body : std::string();
  const std::optional<std::string> message = server_message(body);
  const long status = ex.status;
  if (status == 200 || status == 201) {
    Result<Json> parsed = parse_strict_json(body);
    // Holds the first problem found; later checks run only while it is empty, so the error names
    // the earliest failing field.
    std::string problem = parsed.ok() ? std::string() : parsed.error();
    std::optional<std::string> id;
    std::optional<std::string> reply_name;
    std::optional<std::int64_t> stamp;
    if (parsed.ok()) {
      if (!parsed->is_object()) {
        problem = "invalid type: expected an object";
      } else {
        const auto i = parsed->find("id"), n = parsed->find("name"), s = parsed->find("lastModified");
        if (i == parsed->end() || !i->is_string()) problem = "missing or invalid field `id`";
        else id = i->get<std::string>();
        // The name is optional: absent or null falls back to the name that was sent, but another
        // type, such as a number, is refused.
        if (problem.empty() && n != parsed->end() && !n->is_null()) {
          if (!n->is_string()) problem = "invalid type for field `name`";
          else reply_name = n->get<std::string>();
        }
        if (problem.empty()) {
          stamp = s == parsed->end() ? std::nullopt : json_i64(*s);
          if (!stamp) problem = "missing or invalid field `lastModified`";
        }
      }
    }
    // An empty problem is taken to mean that id and stamp are both set, which the dereferences
    // below depend on.
    if (!problem.empty()) return SyncError::invalid_response("invalid create response: " + problem);
    const std::string project_name = reply_name.value_or(*name);
    SyncMeta link{base, *id, project_name, *stamp, static_cast<std::uint64_t>(now_ms()), packed->pack.digest};
    LUMORA_TRY(write_sync_meta(root, link));
    const std::uint32_t files = packed->pack.file_count;
    // The final event counts files here, 12 of 12 for twelve files, while the upload's counts
    // bytes.
    emit_progress(env.emit, "done", files, files);
    return CreateResult{project_root, *id, project_name, *stamp, files, zip_bytes, packed->pack.warnings};
  }
  if (status == 400) return SyncError::http(400, message.value_or("server rejected the project (400)"));
  if (status == 401) return SyncError::auth(std::string(kKeyRevoked));
  if (status == 403) return SyncError::http(403, "no permission to create projects with this key");
  // The path holds no project id, so 404 is read as a server without this function, not as a
  // missing project.
  if (status == 404) return SyncError::http(404, "project creation is not available on this server");
  if (status == 413) return SyncError::http(413, message.value_or("zip file too large"));
  return SyncError::server(std::string(kServerReturned) + std::to_string(status));
}

}  // namespace lumora::sync
