// The cloud-sync operations behind the page's commands: listing, download,
// upload, creation, re-download, the link commands. Each runs to its end on
// the calling thread (a worker of the pool) and answers a record or one
// SyncError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/sync/error.h"
#include "core/sync/link.h"
#include "core/sync/service.h"

namespace lumora::sync {

struct ScrivoraProject {
  std::string id;
  std::string name;
  std::int64_t last_modified = 0;
  OrderedJson to_json() const;
};

// An object {id, name, lastModified} (each once) or an array of the three.
std::optional<ScrivoraProject> parse_project(const Json& value);

Result<std::vector<ScrivoraProject>> list_projects(const SyncEnv& env, std::string_view server_url,
                                                       std::string_view api_key);

struct DownloadResult {
  std::string folder;
  std::string project_name;
  std::int64_t last_modified = 0;
  std::uint32_t file_count = 0;
  OrderedJson to_json() const;
};

struct FetchedZip {
  std::filesystem::path archive;  // the caller's to remove
  std::int64_t last_modified = 0;
  std::string project_name;
};

// Streams the project's archive into a fresh temporary file.
Result<FetchedZip> fetch_project_zip(const SyncEnv& env, HttpClient& client, const std::string& base_url,
                                         const std::string& key, const std::string& project_id);

Result<DownloadResult> download_project(const SyncEnv& env, std::string_view server_url,
                                            std::string_view api_key, std::string_view project_id,
                                            const std::string& destination_dir);

struct UploadResult {
  std::int64_t last_modified = 0;
  std::uint32_t file_count = 0;
  std::uint64_t zip_bytes = 0;
  std::vector<std::string> warnings;  // what was left out (links to outside the project)
  OrderedJson to_json() const;
};

Result<UploadResult> upload_project(const SyncEnv& env, std::string_view server_url, std::string_view api_key,
                                        std::string_view project_id, std::int64_t base_last_modified,
                                        const std::string& project_root);

struct CreateResult {
  std::string folder;
  std::string project_id;
  std::string project_name;
  std::int64_t last_modified = 0;
  std::uint32_t file_count = 0;
  std::uint64_t zip_bytes = 0;
  std::vector<std::string> warnings;
  OrderedJson to_json() const;
};

// The trimmed name, or why it cannot name a project.
Result<std::string> validate_project_name(std::string_view name);

Result<CreateResult> create_project(const SyncEnv& env, std::string_view server_url, std::string_view api_key,
                                        std::string_view name, const std::string& project_root);

Result<DownloadResult> redownload_project(const SyncEnv& env, std::string_view server_url,
                                              std::string_view api_key, std::string_view project_id,
                                              const std::string& project_root);

// The folder's link, after settling a re-download a crash cut short.
std::optional<SyncMeta> sync_meta(const std::string& project_root);

Result<bool> unlink_project(const std::string& project_root);

// After settling the folder: the sync journals set aside in it (journals this
// computer did not write, which nothing acted on), as project-relative paths.
std::vector<std::string> sync_warnings(const std::string& project_root);

// The folder of kept copies, ".lumora/sync-replaced" ("replaced") or
// ".lumora/sync-conflicts" ("conflicts"), when it is a real folder of the project.
Result<std::filesystem::path> kept_copies_folder(const std::string& project_root, std::string_view which);
inline constexpr std::string_view kNoKeptCopies = "this project holds no kept copies";

// Whether the folder changed since its last sync: its digest against the
// link's; nothing when the folder has no link or the link no digest.
std::optional<bool> local_changes(const std::string& project_root);

// Messages of these operations.
inline constexpr std::string_view kFolderNotFound = "project folder not found: ";
inline constexpr std::string_view kEmptyUrlOrId = "server URL or project id is empty";
inline constexpr std::string_view kEmptyUrl = "server URL is empty";
inline constexpr std::string_view kRedownloadInvalid = "server URL, project id, or project folder is invalid";

}  // namespace lumora::sync
