// The page's view of a project's files: read one file with its revision,
// write one under an optimistic revision check, delete, rename or create
// entries, and list the whole tree. Every path is a project-relative path
// checked by `resolve`; every project is looked up with `get`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kFileChangedOnDisk = "File changed on disk. Reload before saving.";
inline constexpr std::string_view kCannotMutateRoot = "Cannot mutate project root through file operations";
inline constexpr std::string_view kMissingDestination = "Missing destination";
inline constexpr std::string_view kUnknownFileOperation = "Unknown file operation";
// kDestinationExists comes from registry.h.
inline constexpr std::string_view kFilePathEndsWithSlash = "A file path cannot end with a slash";

// Files are sent to the page whole, in one reply; past this a read is refused.
inline constexpr std::uint64_t kMaxReadBytes = 256u << 20;
// "<path> is too large to open (300 MB; the limit is 256 MB)"
std::string file_too_large(std::string_view path, std::uint64_t size);

struct FileRead {
  std::string bytes;
  std::string revision;
};

struct ListedFile {
  std::string change_token;
  std::string path;
  std::uint64_t size = 0;
};

struct Listing {
  std::vector<ListedFile> files;
  std::vector<std::string> folders;
};

// {"changeToken", "path", "size"} and {"files", "folders"}, in that order.
void to_json(OrderedJson& json, const ListedFile& file);
void to_json(OrderedJson& json, const Listing& listing);
// The same, taking the texts over instead of copying them.
OrderedJson listing_json(Listing&& listing);

// {"bytesBase64": "...", "revision": "..."}. Takes the bytes over and lets
// them go once encoded, so a read holds little more than the file's size
// twice over.
OrderedJson file_read_json(FileRead&& read);

// A modification or status-change time as "<seconds>.<nanoseconds, 9 digits>":
// the fixed form of times inside change tokens and preview revisions.
std::string time_text(std::int64_t seconds, std::int64_t nanoseconds);

// Refuses a path with a trailing slash (it names a folder) and a file over
// kMaxReadBytes.
Result<FileRead> project_read(const Backend& backend, std::string_view project_id, std::string_view path);

// Both take the registry lock and refuse a locked project (unlocked.h).
//
// Replaces the file whole (temporary file, flush, rename; the old mode kept)
// when `expected_revision` matches the file on disk: absent for a file that
// does not exist, equal to its revision otherwise. Returns the new revision.
// A file the process may not open for writing is refused with the system's
// text and left as it is; a path with a trailing slash is refused. Our
// temporary files older than an hour in the target's folder (left by a
// writer killed before its rename) are removed.
Result<std::string> project_write(const Backend& backend, std::string_view project_id, std::string_view path,
                                  std::string_view bytes, const std::optional<std::string>& expected_revision);

// `action` is "delete", "rename" (to `destination`) or "mkdir".
Status project_mutate(const Backend& backend, std::string_view project_id, std::string_view path,
                      std::string_view action, const std::optional<std::string>& destination);

// The same two for a caller that already holds the registry lock (the
// command table takes it by policy).
namespace held {
Result<std::string> project_write(const Backend& backend, std::string_view project_id, std::string_view path,
                                  std::string_view bytes, const std::optional<std::string>& expected_revision);
Status project_mutate(const Backend& backend, std::string_view project_id, std::string_view path,
                      std::string_view action, const std::optional<std::string>& destination);
}  // namespace held

Result<Listing> project_list(const Backend& backend, std::string_view project_id);

// The recursive listing behind `project_list`: depth first, entries in the
// order the system lists them, a folder before its contents. Links, special
// files, hidden folders, the dependency folders of filters.h and our own
// temporary files are left out. A failure names the entry it was met at.
// Folders are read on several threads; the result keeps the serial order.
Status project_list_walk(const std::filesystem::path& root, const std::filesystem::path& folder, Listing& out);

}  // namespace lumora::projects
