/*
 * Stores a review as a JSON record that names each file content by its revision, with the contents
 * themselves in a blob folder beside it. `save` writes missing blobs first, then the record, then
 * deletes the blobs that the record no longer names, so an interruption leaves spare blobs rather
 * than a record pointing at nothing. Loading goes the other way: the record is parsed, then
 * `decode` fetches every blob and checks it against its name. Records without `formatVersion` are
 * read in the inline form instead, with no blob folder involved. The `previous` review shares the
 * folder of the outer one at every level.
 */
#include "core/proposals/review_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/projects/paths.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

OrderedJson id_map_json(const std::map<std::string, std::string>& ids) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [path, id] : ids) out[path] = id;
  return out;
}

// Follows the rules of review_from_json, except that `before` and `after` map paths to
// identifiers. Those are taken as plain text here; `read_side` checks their shape and `decode`
// checks the version. Each `previous` needs its own `formatVersion`.
StoredReview stored_from_json(const Json& value) {
  const Json& object = record_object(value, "StoredReview");
  StoredReview stored;
  stored.format_version = u8_member(object, "formatVersion");
  stored.project_id = text_member(object, "projectId");
  stored.active = bool_member(object, "active");
  stored.history_prompts = text_list_member_or_empty(object, "historyPrompts");
  if (object.contains("historyId")) stored.history_id = text_member(object, "historyId");
  if (const Json* visual = present_member(object, "visual")) stored.visual = *visual;
  stored.before = text_map_member(object, "before");
  stored.after = text_map_member(object, "after");
  if (const Json* previous = present_member(object, "previous"))
    stored.previous = std::make_unique<StoredReview>(stored_from_json(*previous));
  return stored;
}

// Must descend into `previous` as well, or `prune` would delete blobs that the older review still
// needs.
void collect_ids(const StoredReview& stored, std::set<std::string, std::less<>>& ids) {
  for (const auto& [path, id] : stored.before) ids.insert(id);
  for (const auto& [path, id] : stored.after) ids.insert(id);
  if (stored.previous) collect_ids(*stored.previous, ids);
}

// The record naming every content by its identifier; `contents` receives
// each content once, by identifier, for every level of the review.
StoredReview name_contents(const Review& review, std::map<std::string, std::string_view>& contents) {
  // `contents` holds views into the strings of `review`, so the review has to stay alive and
  // unchanged until the blobs are written.
  StoredReview stored;
  stored.project_id = review.project_id;
  stored.active = review.active;
  stored.history_prompts = review.history_prompts;
  stored.history_id = review.history_id;
  stored.visual = review.visual;
  auto name = [&](const FileMap& side, std::map<std::string, std::string>& out) {
    for (const auto& [path, bytes] : side) {
      std::string id = projects::revision(bytes);
      // emplace keeps the first entry for an id, so two paths with equal bytes give two names in
      // the record but a single blob. The id is copied here before the next line moves it away.
      contents.emplace(id, bytes);
      out.emplace(path, std::move(id));
    }
  };
  name(review.before, stored.before);
  name(review.after, stored.after);
  if (review.previous) stored.previous = std::make_unique<StoredReview>(name_contents(*review.previous, contents));
  return stored;
}

// Identifiers come from the record and are joined to the folder path, so anything but 40 hex
// digits is refused: a "/" or ".." could otherwise lead out of the blob folder.
bool hex_identifier(std::string_view id) {
  if (id.size() != 40) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<FileMap> read_side(const std::map<std::string, std::string>& ids, const fs::path& blobs) {
  FileMap out;
  for (const auto& [path, id] : ids) {
    if (!hex_identifier(id)) return fail(std::string(kInvalidBlobIdentifier));
    auto bytes = read_whole_file(blobs / id);
    if (!bytes.ok()) return fail(std::string(kCannotReadBlob) + bytes.error());
    // Hashing the content again catches a blob that was cut short or altered after it was written,
    // before it can pass as a file of the review.
    if (projects::revision(*bytes) != id) return fail(std::string(kCorruptBlob));
    out.emplace(path, std::move(*bytes));
  }
  return out;
}

// Deletes every plain entry of the folder that `keep` does not name;
// failures are ignored (a sub-folder, an entry that cannot go, stays).
void prune(const fs::path& blobs, const std::set<std::string, std::less<>>& keep) {
  Fd folder(::open(blobs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and `folder`
  // stays open for the unlinkat calls below.
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (!listing) return;
  // Names are gathered first and deleted after the listing is closed, since removing entries while
  // readdir walks the folder could affect what it returns.
  std::vector<std::string> stray;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || keep.contains(name)) continue;
    stray.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : stray) ::unlinkat(folder.get(), name.c_str(), 0);
}

}  // namespace

Status make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  // An existing entry is no error yet, because the folder is reused on each save; the lstat below
  // then decides whether it really is a folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  // A folder an earlier version made open to everyone is narrowed too.
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the folder ends in ENOTDIR and
  // the chmod is not applied to its target.
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(errno);
  return {};
}

// Absent `visual` and `previous` are written as null, which present_member reads back as absent,
// so both survive a round trip.
OrderedJson stored_review_json(const StoredReview& stored) {
  OrderedJson out = ordered_object(9);
  out["formatVersion"] = stored.format_version;
  out["projectId"] = stored.project_id;
  out["active"] = stored.active;
  out["historyPrompts"] = stored.history_prompts;
  out["historyId"] = stored.history_id;
  out["visual"] = stored.visual ? OrderedJson(*stored.visual) : OrderedJson(nullptr);
  out["before"] = id_map_json(stored.before);
  out["after"] = id_map_json(stored.after);
  out["previous"] = stored.previous ? stored_review_json(*stored.previous) : OrderedJson(nullptr);
  return out;
}

// "review.json" gives "review.blobs" in the same parent. Files that differ only in their extension
// would share one folder and prune each other's blobs, so their stems must differ.
fs::path blob_folder(const fs::path& file) {
  fs::path folder = file;
  folder.replace_extension("blobs");
  return folder;
}

// Expects the blob folder to exist; `save` creates it beforehand. If a batch fails, blobs placed
// by earlier batches remain, and a later call finds them by name and skips them.
Result<StoredReview> encode(const Review& review, const fs::path& blobs) {
  std::map<std::string, std::string_view> contents;
  StoredReview stored = name_contents(review, contents);
  Fd folder(::open(blobs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_failure(errno);
  // New blobs are written and flushed together, then named one by one, a
  // bounded batch at a time: a staged file holds a descriptor until it is
  // named, and a turn may leave thousands of files against a limit of 1024
  // open files. They are copies of the user's files (secrets too):
  // owner-only.
  const struct stat owner_only = owner_only_status();
  // The pointers to the ids stay good because the keys of a std::map do not move, and `contents`
  // is not changed after this point.
  std::vector<std::pair<const std::string*, std::string_view>> missing;
  for (const auto& [id, bytes] : contents) {
    struct stat st;
    // The name alone decides: it is derived from the content, so an existing entry is not opened
    // or compared. Any failure of the lookup counts as missing and leads to a write.
    if (::fstatat(folder.get(), id.c_str(), &st, 0) != 0) missing.emplace_back(&id, bytes);
  }
  for (std::size_t start = 0; start < missing.size(); start += kStagedBatch) {
    StagedWrites staged;
    const std::size_t end = std::min(missing.size(), start + kStagedBatch);
    for (std::size_t i = start; i < end; ++i)
      if (int code = staged.stage(folder.get(), *missing[i].first, missing[i].second, &owner_only))
        return os_failure(code);
    // Contents are flushed before the first one is named, because a later call takes the presence
    // of a name as proof that the content is there.
    if (int code = staged.flush()) return os_failure(code);
    for (std::size_t i = 0; i < staged.size(); ++i)
      if (int code = staged.place(i)) return os_failure(code);
    if (int code = staged.sync_folders()) return os_failure(code);
  }
  return stored;
}

Result<Review> decode(const StoredReview& stored, const fs::path& blobs) {
  // Since `decode` calls itself for `previous`, every level is checked, and an unsupported one
  // fails the whole review before its own blobs are read.
  if (stored.format_version != 1) return fail(std::string(kUnsupportedReviewFormat));
  Review review;
  review.project_id = stored.project_id;
  review.active = stored.active;
  review.history_prompts = stored.history_prompts;
  review.history_id = stored.history_id;
  review.visual = stored.visual;
  LUMORA_ASSIGN_OR_RETURN(auto before, read_side(stored.before, blobs));
  review.before = std::move(before);
  LUMORA_ASSIGN_OR_RETURN(auto after, read_side(stored.after, blobs));
  review.after = std::move(after);
  if (stored.previous) {
    LUMORA_ASSIGN_OR_RETURN(auto previous, decode(*stored.previous, blobs));
    review.previous = std::make_unique<Review>(std::move(previous));
  }
  return review;
}

// The order matters. Blobs go before the record, so the new record finds all it names; pruning
// comes last, because until the record is replaced the old one still needs its blobs. A failure in
// an earlier step returns before anything is deleted.
Status save(const fs::path& file, const Review& review) {
  const fs::path blobs = blob_folder(file);
  LUMORA_TRY(make_private_folder(blobs));
  LUMORA_ASSIGN_OR_RETURN(auto stored, encode(review, blobs));
  LUMORA_TRY(save_json(file, stored_review_json(stored)));
  std::set<std::string, std::less<>> referenced;
  collect_ids(stored, referenced);
  prune(blobs, referenced);
  return {};
}

Result<Review> load_inner(const fs::path& file, bool header_only) {
  LUMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(file));
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  // For a running review the header-only path answers with an otherwise empty Review: no blob is
  // read and the remaining members are not checked, so only `active` means anything in that
  // result.
  if (header_only && value.is_object()) {
    auto active = value.find("active");
    if (active != value.end() && active->is_boolean() && active->get<bool>()) {
      Review empty;
      empty.active = true;
      return empty;
    }
  }
  if (value.is_object() && value.contains("formatVersion")) {
    LUMORA_ASSIGN_OR_RETURN(auto stored, read_record([&] { return stored_from_json(value); }));
    return decode(stored, blob_folder(file));
  }
  // A value that is not an object also ends up here, where record_object reports it as "expected
  // struct Review".
  return read_record([&] { return review_from_json(value); });
}

Result<Review> load(const fs::path& file) { return load_inner(file, false); }

// Skips `decode`, so the prompts of a blob-backed record can be read even when a blob is missing
// or damaged. All members of the record must still have the right types, though.
Result<std::vector<std::string>> load_prompts(const fs::path& file) {
  LUMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(file));
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  if (value.is_object() && value.contains("formatVersion"))
    return read_record([&] { return stored_from_json(value).history_prompts; });
  return read_record([&] { return review_from_json(value).history_prompts; });
}

// Drops the `previous` review from a record that is still active. A record that is not active, or
// has no `previous`, is left untouched and counts as success. Blobs that only the dropped review
// named stay in the folder until the next `save` prunes them or `remove` deletes the folder.
Status confirm_start(const fs::path& file) {
  LUMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(file));
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  if (!value.is_object()) return {};
  auto active = value.find("active");
  if (active == value.end() || !active->is_boolean() || !active->get<bool>()) return {};
  auto previous = value.find("previous");
  if (previous == value.end() || previous->is_null()) return {};
  *previous = nullptr;
  // Rewritten as a generic value: members come out in alphabetical order,
  // which every reader accepts.
  return save_json(file, OrderedJson(value));
}

// The record goes first: if it cannot be unlinked, including when it does not exist, the error is
// returned and the blobs stay. Once it is gone nothing refers to the blobs, so failing to delete
// them is not reported.
Status remove(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) return os_failure(errno);
  std::error_code ignored;
  fs::remove_all(blob_folder(file), ignored);
  return {};
}

}  // namespace lumora::proposals
