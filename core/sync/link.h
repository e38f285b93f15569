// The sync link: ".scrivora-sync.json" in a project's top folder records the
// server, the cloud project and the server stamp the folder's content comes
// from. Also the search for earlier local copies of a cloud project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/sync/error.h"

namespace lumora::sync {

inline constexpr std::string_view kLinkFile = ".scrivora-sync.json";

struct SyncMeta {
  std::string server_url;
  std::string project_id;
  std::string name;
  std::int64_t base_last_modified = 0;
  std::uint64_t synced_at = 0;
  // What the folder held when it was last synced (content_digest): a later
  // digest that differs means local changes. Absent in links of older releases.
  std::optional<std::string> content_digest;

  // serverUrl, projectId, name, baseLastModified, syncedAt[, contentDigest]
  OrderedJson to_json() const;
};

bool operator==(const SyncMeta& a, const SyncMeta& b);

// The read form: all five members, the three texts as strings, the stamps as
// integers (syncedAt not negative), no member twice; or the five values as
// an array in that order. Anything else is no link.
std::optional<SyncMeta> parse_sync_meta(std::string_view text);

// The written form: two-space indented JSON, no newline at the end.
Result<std::string> sync_meta_text(const SyncMeta& meta);

// The folder's link, or nothing when it is missing, unreadable or malformed.
std::optional<SyncMeta> read_sync_meta(const std::filesystem::path& folder);

// Writes the link through a temporary file renamed over it, so a crash never
// leaves a damaged link (which would read as none and lose the folder's base).
Status write_sync_meta(const std::filesystem::path& folder, const SyncMeta& meta);
Status write_sync_meta_at(int folder_fd, const SyncMeta& meta);

struct LocalCandidate {
  std::string kind;  // "sameProject" or "nameConflict"
  std::string folder;
  std::string folder_name;
  std::optional<std::string> project_id;
  std::optional<std::string> server_url;
  std::int64_t base_last_modified = 0;
  std::uint64_t synced_at = 0;

  OrderedJson to_json() const;
};

// Folders already linked to the project (direct children of the destination
// and the search folders), or else entries of the destination with the name a
// download would take (compared exactly: names on Linux are case-sensitive,
// so "paper" is another folder than "Paper"). Never fails.
std::vector<LocalCandidate> find_local_candidates(std::string_view project_id, std::string_view project_name,
                                                  std::string_view server_url, const std::string& destination_dir,
                                                  const std::vector<std::string>& search_dirs);

}  // namespace lumora::sync
