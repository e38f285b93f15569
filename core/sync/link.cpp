/*
 * Turns a synced folder's link into JSON and back, and finds folders on disk that already belong
 * to a cloud project. Reading runs from read_sync_meta through parse_sync_meta to meta_from, and a
 * failure at any step comes out as no link, without a reason. Writing runs from write_sync_meta to
 * write_sync_meta_at, which needs only a folder descriptor, and failures there are reported. The
 * search reads links the same way, so a folder whose link is damaged is passed over when matching
 * by project.
 */
#include "core/sync/link.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// A link is a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxLinkBytes = 1 << 20;

// Shared by the object and the array form. The base stamp may be negative, the synced stamp may
// not, and the digest is left empty for the caller to fill in.
std::optional<SyncMeta> meta_from(const Json& s, const Json& p, const Json& n, const Json& base, const Json& synced) {
  if (!s.is_string() || !p.is_string() || !n.is_string()) return std::nullopt;
  const auto b = json_i64(base);
  const auto t = json_u64(synced);
  if (!b || !t) return std::nullopt;
  return SyncMeta{s.get<std::string>(), p.get<std::string>(), n.get<std::string>(), *b, *t, std::nullopt};
}

}  // namespace

OrderedJson SyncMeta::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["serverUrl"] = server_url;
  out["projectId"] = project_id;
  out["name"] = name;
  out["baseLastModified"] = base_last_modified;
  out["syncedAt"] = synced_at;
  // A missing digest leaves the member out rather than writing null.
  if (content_digest) out["contentDigest"] = *content_digest;
  return out;
}

bool operator==(const SyncMeta& a, const SyncMeta& b) {
  return a.server_url == b.server_url && a.project_id == b.project_id && a.name == b.name &&
         a.base_last_modified == b.base_last_modified && a.synced_at == b.synced_at &&
         a.content_digest == b.content_digest;
}

std::optional<SyncMeta> parse_sync_meta(std::string_view text) {
  Result<Json> parsed = parse_strict_json(text);
  if (!parsed.ok()) return std::nullopt;
  const Json& v = *parsed;
  if (v.is_array()) {
    // The array form has no place for a digest, so a sixth value makes it no link.
    if (v.size() != 5) return std::nullopt;
    return meta_from(v[0], v[1], v[2], v[3], v[4]);
  }
  if (!v.is_object()) return std::nullopt;
  // Must come before the lookups below: v is const, and indexing it by a key it lacks is not
  // valid.
  for (const char* key : {"serverUrl", "projectId", "name", "baseLastModified", "syncedAt"}) {
    if (!v.contains(key)) return std::nullopt;
  }
  std::optional<SyncMeta> meta =
      meta_from(v["serverUrl"], v["projectId"], v["name"], v["baseLastModified"], v["syncedAt"]);
  // A digest that is not a string is ignored and the link still counts; local_changes then has
  // nothing to compare and gives no answer.
  if (meta && v.contains("contentDigest") && v["contentDigest"].is_string()) {
    meta->content_digest = v["contentDigest"].get<std::string>();
  }
  return meta;
}

Result<std::string> sync_meta_text(const SyncMeta& meta) { return dump_pretty(meta.to_json()); }

std::optional<SyncMeta> read_sync_meta(const fs::path& folder) {
  // O_NONBLOCK keeps the open from hanging if a FIFO bears this name.
  Fd fd(::open((folder / kLinkFile).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string bytes;
  if (read_fd(fd.get(), bytes, nullptr, kMaxLinkBytes) != 0) return std::nullopt;
  return parse_sync_meta(bytes);
}

Status write_sync_meta(const fs::path& folder, const SyncMeta& meta) {
  // O_PATH is enough for a handle that only serves as the base of the write, and O_DIRECTORY
  // refuses anything but a folder.
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return SyncError::io("failed to write sync metadata: " + os_error(errno));
  return write_sync_meta_at(dir.get(), meta);
}

Status write_sync_meta_at(int folder_fd, const SyncMeta& meta) {
  Result<std::string> text = sync_meta_text(meta);
  if (!text.ok()) return SyncError::io("failed to encode sync metadata: " + text.error());
  if (int code = replace_file_at(folder_fd, std::string(kLinkFile), *text, nullptr)) {
    return SyncError::io("failed to write sync metadata: " + os_error(code));
  }
  return {};
}

OrderedJson LocalCandidate::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["kind"] = kind;
  out["folder"] = folder;
  out["folderName"] = folder_name;
  if (project_id) out["projectId"] = *project_id;
  if (server_url) out["serverUrl"] = *server_url;
  out["baseLastModified"] = base_last_modified;
  out["syncedAt"] = synced_at;
  return out;
}

std::vector<LocalCandidate> find_local_candidates(std::string_view project_id, std::string_view project_name,
                                                  std::string_view server_url, const std::string& destination_dir,
                                                  const std::vector<std::string>& search_dirs) {
  std::vector<LocalCandidate> found;
  // Looks at the entry itself, so a symbolic link to a folder does not count as one.
  const auto own_type_is_dir = [](const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
  };
  // Without a link the two ids stay empty and both stamps stay 0, which to_json shows as absent
  // ids and zero stamps.
  const auto candidate = [](std::string kind, const fs::path& folder, const std::optional<SyncMeta>& meta) {
    LocalCandidate c;
    c.kind = std::move(kind);
    c.folder = path_text_lossy(folder);
    c.folder_name = path_text_lossy(folder.filename());
    if (meta) {
      c.project_id = meta->project_id;
      c.server_url = meta->server_url;
      c.base_last_modified = meta->base_last_modified;
      c.synced_at = meta->synced_at;
    }
    return c;
  };
  // Errors are not reported: an unreadable folder gives an empty list, and a listing that breaks
  // off gives the entries read so far.
  const auto entries_of = [](const std::string& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return out;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
    return out;
  };

  if (!project_id.empty() && !server_url.empty()) {
    std::vector<std::string> dirs;
    // The destination goes first, so that its folders win ties in the stable sort below.
    if (!destination_dir.empty()) dirs.push_back(destination_dir);
    for (const std::string& dir : search_dirs) {
      if (!dir.empty()) dirs.push_back(dir);
    }
    for (const std::string& dir : dirs) {
      for (const fs::directory_entry& entry : entries_of(dir)) {
        if (!own_type_is_dir(entry)) continue;
        std::optional<SyncMeta> meta = read_sync_meta(entry.path());
        // The stored URL is normalised before the comparison but server_url is taken as given, so
        // the caller must pass it already normalised.
        if (!meta || meta->project_id != project_id || normalize_base_url(meta->server_url) != server_url) continue;
        // The folder as the search folder was given, joined with the entry's name.
        LocalCandidate c = candidate("sameProject", fs::path(dir) / entry.path().filename(), meta);
        // The destination may also be a search folder: "/p" and "/p/" both yield "/p/x", which is
        // kept once.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.folder == c.folder; });
        if (!seen) found.push_back(std::move(c));
      }
    }
    // A single linked folder is enough to skip the search by name.
    if (!found.empty()) {
      std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.synced_at > b.synced_at; });
      return found;
    }
  }

  const std::string target = sanitize_folder_name(project_name);
  for (const fs::directory_entry& entry : entries_of(destination_dir)) {
    if (entry.path().filename().native() != target) continue;
    std::optional<SyncMeta> meta;
    // A file or symbolic link of that name is still a conflict, but no link is read through it.
    if (own_type_is_dir(entry)) meta = read_sync_meta(entry.path());
    found.push_back(candidate("nameConflict", fs::path(destination_dir) / entry.path().filename(), meta));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.synced_at != b.synced_at) return a.synced_at > b.synced_at;
    return a.folder < b.folder;
  });
  return found;
}

}  // namespace lumora::sync
