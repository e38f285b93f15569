/*
 * Keeps each proposal as a folder on disk and turns its records to and from JSON. Paths are built
 * in layers: the data folder, then the checked id, then the workspace, scratch, snapshot or state
 * file inside. No record is cached, so a change goes load, edit the copy, `save`, and `save` also
 * announces the new record. The record's generation picks which snapshot file holds its baseline.
 * `write_files` makes a folder match a map of contents in batches, staging and flushing new
 * contents before it replaces or deletes anything in that batch.
 */
#include "core/proposals/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/uuid.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/proposals/crash.h"
#include "core/proposals/events.h"
#include "core/proposals/ids.h"
#include "core/proposals/review_storage.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

// An absent value is written as an explicit null, so the key still appears in the record.
OrderedJson optional_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// A folder that already exists counts as success, so callers can run this each time they need the
// path. Missing parents are made too.
Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  return {};
}

// The paths of both maps, each once, in byte order.
std::vector<std::string_view> union_of(const FileMap& a, const FileMap& b) {
  // The views point at the keys of the two maps, which must outlive the result.
  std::vector<std::string_view> out;
  out.reserve(a.size() + b.size());
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() || j != b.end()) {
    // A merge of two sorted key lists. With keys x, y in `a` and y, z in `b`: x is smaller and
    // comes from `a`, y is equal and is pushed once while both sides advance, and z comes from `b`
    // once `a` has run out.
    if (j == b.end() || (i != a.end() && i->first < j->first)) {
      out.push_back((i++)->first);
    } else if (i == a.end() || j->first < i->first) {
      out.push_back((j++)->first);
    } else {
      out.push_back(i->first);
      ++i;
      ++j;
    }
  }
  return out;
}

// Folders beneath one root, opened once each and never through a link.
class Folders {
 public:
  explicit Folders(int root) : root_(root) {}
  // The folder's descriptor, or -1 with the errno in `error`.
  int open(std::string_view relative, bool create, int& error) {
    // Failures are not remembered, so a folder that could not be opened is tried again on the next
    // call.
    auto it = open_.find(relative);
    if (it != open_.end()) return it->second.get();
    projects::Opened opened = projects::open_folder_beneath(root_, relative, create);
    if (!opened.ok()) {
      error = opened.error;
      return -1;
    }
    // Read before the move, which hands ownership to the map. The caller only borrows the number
    // and must not close it; it stays open as long as this object lives.
    const int fd = opened.fd.get();
    open_.emplace(std::string(relative), std::move(opened.fd));
    return fd;
  }

 private:
  // Borrowed: the caller keeps the root open for longer than this object.
  int root_;
  std::map<std::string, Fd, std::less<>> open_;
};

// Both members borrow from the maps given to `write_files`, so a change is valid only while those
// maps stay unmodified.
struct Change {
  std::string_view path;
  const std::string* bytes;  // null: delete
};

}  // namespace

bool finished(std::string_view value) {
  return value == state::applied || value == state::discarded || value == state::superseded;
}

bool reviewable(std::string_view value) {
  return value == state::ready || value == state::conflicts || value == state::interrupted;
}

OrderedJson proposal_json(const Proposal& p) {
  OrderedJson out = OrderedJson::object();
  out["id"] = p.id;
  out["projectId"] = p.project_id;
  out["threadId"] = optional_json(p.thread_id);
  out["chatId"] = optional_json(p.chat_id);
  out["error"] = optional_json(p.error);
  out["cancelRequested"] = p.cancel_requested;
  out["turnId"] = optional_json(p.turn_id);
  out["commitSubject"] = optional_json(p.commit_subject);
  out["generation"] = p.generation;
  out["state"] = p.state;
  out["conflicts"] = p.conflicts;
  out["parent"] = optional_json(p.parent);
  return out;
}

Proposal proposal_from_json(const Json& value) {
  const Json& object = record_object(value, "Proposal");
  Proposal p;
  p.id = text_member(object, "id");
  p.project_id = text_member(object, "projectId");
  p.thread_id = optional_text_member(object, "threadId");
  p.chat_id = optional_text_member(object, "chatId");
  p.error = optional_text_member(object, "error");
  // A record without this member reads as not cancelled.
  p.cancel_requested = bool_member_or(object, "cancelRequested", false);
  p.turn_id = optional_text_member(object, "turnId");
  p.commit_subject = optional_text_member(object, "commitSubject");
  p.generation = u64_member(object, "generation");
  p.state = text_member(object, "state");
  p.conflicts = text_list_member(object, "conflicts");
  p.parent = optional_text_member(object, "parent");
  return p;
}

Result<Proposal> parse_proposal(std::string_view text) {
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  return read_record([&] { return proposal_from_json(value); });
}

// The document is put together by hand from pieces rendered separately, since the two file maps
// have their own writer. The keys must match those `parse_journal` reads.
std::string journal_text(const Journal& journal) {
  // The record's own strings are valid text (they came through JSON).
  auto proposal = nested_text(proposal_json(journal.proposal), 2);
  std::string out = "{\n  \"proposal\": " + (proposal.ok() ? *proposal : std::string("null"));
  out += ",\n  \"before\": " + byte_map_text(journal.before, 2);
  out += ",\n  \"after\": " + byte_map_text(journal.after, 2);
  out += ",\n  \"target\": ";
  // Compact output on one line. Bytes that are not valid UTF-8 become the replacement character,
  // where the default handler would throw.
  out += journal.target ? Json(*journal.target).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
  out += "\n}";
  return out;
}

Result<Journal> parse_journal(std::string_view text) {
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  return read_record([&] {
    const Json& object = record_object(value, "Journal");
    Journal journal;
    // Tested first because `at` on an absent key would throw the JSON library's own exception
    // instead of a `RecordError`.
    if (!object.contains("proposal")) throw RecordError{"missing field `proposal`"};
    journal.proposal = proposal_from_json(object.at("proposal"));
    journal.before = byte_map_member(object, "before");
    journal.after = byte_map_member(object, "after");
    journal.target = optional_text_member(object, "target");
    return journal;
  });
}

// Makes the folder on each call, so the functions that build on it, even those that only read, can
// rely on it being there.
Result<fs::path> directory(const Backend& backend) {
  LUMORA_ASSIGN_OR_RETURN(auto data, projects::data_dir(backend));
  fs::path folder = data / kProposalsFolder;
  LUMORA_TRY(make_folder(folder));
  return folder;
}

// Only the path is worked out: the proposal's own folder may not exist yet, and `create` or
// `make_scratch` brings it into being.
Result<fs::path> dir(const Backend& backend, std::string_view id) {
  LUMORA_TRY(check_proposal_id(id));
  auto folder = directory(backend);
  if (!folder.ok()) return folder;
  return *folder / std::string(id);
}

Result<fs::path> root(const Backend& backend, const Proposal& proposal) {
  auto folder = dir(backend, proposal.id);
  if (!folder.ok()) return folder;
  return *folder / kWorkspaceFolder;
}

Result<fs::path> make_scratch(const Backend& backend, const Proposal& proposal) {
  auto folder = dir(backend, proposal.id);
  if (!folder.ok()) return folder;
  const fs::path scratch = *folder / kScratchFolder;
  LUMORA_TRY(make_folder(scratch));
  return scratch;
}

// The name follows the generation in the copy passed in: generation 3 gives "snapshot-3.json".
// Raising the generation before saving a baseline therefore writes a new file and leaves the
// earlier one as it was.
Result<fs::path> snapshot_path(const Backend& backend, const Proposal& proposal) {
  auto folder = dir(backend, proposal.id);
  if (!folder.ok()) return folder;
  return *folder / ("snapshot-" + std::to_string(proposal.generation) + ".json");
}

Result<Review> snapshot(const Backend& backend, const Proposal& proposal) {
  LUMORA_ASSIGN_OR_RETURN(auto path, snapshot_path(backend, proposal));
  return load(path);
}

Result<Proposal> load(const Backend& backend, std::string_view id) {
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, id));
  LUMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(folder / kStateFile));
  return parse_proposal(text);
}

projects::KnownPaths known_paths(const FileMap& first, const FileMap& second) {
  return [&first, &second](std::string_view path) { return first.contains(path) || second.contains(path); };
}

OrderedJson notification(const Proposal& p) {
  Json params = Json::object();
  params["chatId"] = p.chat_id ? Json(*p.chat_id) : Json(nullptr);
  params["generation"] = p.generation;
  params["projectId"] = p.project_id;
  params["proposalId"] = p.id;
  params["state"] = p.state;
  params["threadId"] = p.thread_id ? Json(*p.thread_id) : Json(nullptr);
  params["workspaceId"] = p.id;
  Json message = Json::object();
  message["method"] = "lumora/proposal";
  message["params"] = std::move(params);
  return OrderedJson(message);
}

Status save(const Backend& backend, const Proposal& proposal) {
  LUMORA_ASSIGN_OR_RETURN(auto folder, dir(backend, proposal.id));
  // A failed write returns here, so no state is announced that is not on disk.
  LUMORA_TRY(save_json(folder / kStateFile, proposal_json(proposal)));
  // Delivery problems are the sink's; the record is saved.
  backend.events().emit(codex_event(notification(proposal)));
  return {};
}

// Takes no lock itself. `finish_thread` and `finish_turn` call it outside the registry lock and
// use the result only to choose ids; `finish` then loads each record again under the lock.
Result<std::vector<Proposal>> all(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto folder, directory(backend));
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return os_failure(errno);
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work on an entry may set it, and copied before `closedir`
  // can change it.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // Only this store's folders: a stray file or folder of another name is
    // never taken for a proposal.
    if (canonical_uuid(name)) names.push_back(std::move(name));
    errno = 0;
  }
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return os_failure(code);

  std::vector<Proposal> out;
  for (const std::string& name : names) {
    struct stat st;
    // `create` writes the state file last, so a folder without one is a creation that did not
    // complete, and it is passed over.
    if (::stat((folder / name / kStateFile).c_str(), &st) != 0) continue;
    auto proposal = load(backend, name);
    // The project is known only once the record is read, so one unreadable record fails the
    // listing for every project.
    if (!proposal.ok())
      return fail(std::string(kCannotReadProposal) + name + ": " + proposal.error());
    if (proposal->project_id == project_id && !finished(proposal->state)) out.push_back(std::move(*proposal));
  }
  return out;
}

// An unreadable record comes back as an error, not as "unlocked".
Result<bool> locked(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto live, all(backend, project_id));
  return !live.empty();
}

// The order matters: workspace, then the baseline of generation 0, then the state file. Since
// `all` ignores a folder without a state file, a proposal becomes visible only when everything its
// record refers to is in place.
Result<Proposal> create(const Backend& backend, std::string_view project_id, std::optional<std::string> thread_id,
                        const FileMap& base, const FileMap& workspace, std::optional<std::string> parent) {
  Proposal p;
  p.id = new_uuid();
  p.project_id = std::string(project_id);
  p.thread_id = std::move(thread_id);
  p.generation = 0;
  p.state = std::string(state::ready);
  p.parent = std::move(parent);

  LUMORA_ASSIGN_OR_RETURN(auto files, root(backend, p));
  LUMORA_TRY(make_folder(files));
  // With an empty previous map each workspace file counts as a difference and is written.
  LUMORA_TRY(write_files(files, {}, workspace));
  crash_point(kCreationCrashPoints[0]);

  Review baseline;
  baseline.project_id = p.project_id;
  baseline.history_id = p.id;
  baseline.before = base;
  baseline.after = workspace;
  LUMORA_ASSIGN_OR_RETURN(auto path, snapshot_path(backend, p));
  LUMORA_TRY(proposals::save(path, baseline));
  crash_point(kCreationCrashPoints[1]);
  LUMORA_TRY(save(backend, p));
  crash_point(kCreationCrashPoints[2]);
  return p;
}

Status write_files(const fs::path& folder, const FileMap& previous, const FileMap& next,
                   const AfterEachFile& after_each) {
  const std::vector<std::string_view> paths = union_of(previous, next);
  for (std::string_view path : paths) {
    LUMORA_TRY(projects::resolve(folder, path));
  }

  std::vector<Change> changes;
  for (std::string_view path : paths) {
    auto was = previous.find(path);
    auto now = next.find(path);
    // With previous {a: 1, b: 2} and next {b: 2, c: 3}, b is skipped here, a becomes a deletion
    // (null bytes) and c a write.
    if (was != previous.end() && now != next.end() && was->second == now->second) continue;
    changes.push_back(Change{path, now != next.end() ? &now->second : nullptr});
  }
  if (changes.empty()) return {};

  LUMORA_ASSIGN_OR_RETURN(auto canonical, projects::resolve(folder, ""));
  projects::Opened opened_root = projects::open_root(canonical);
  if (!opened_root.ok()) return os_failure(opened_root.error);

  std::size_t written = 0;
  // There is no step in the loop header: `start` moves to `end` at the bottom. Each batch covers
  // at least one change, because the early stop below needs `end > start`.
  for (std::size_t start = 0; start < changes.size();) {
    // Stage the batch's new contents: nothing visible changes yet. A path
    // whose folder cannot exist until an earlier change of this batch has
    // been made (a file that gives way to a folder) starts the next batch.
    // The batch's folders are open only while it lasts: files spread over
    // thousands of folders must not exhaust the open-file limit either.
    Folders folders(opened_root.fd.get());
    // Declared after `folders` so that it is destroyed first, while the descriptors it was given
    // are still open.
    StagedWrites staged;
    // Indexed by position in `changes`, not within the batch. Entries of deletions stay unused.
    std::vector<std::size_t> slot(changes.size(), 0);
    std::size_t end = start;
    for (; end < changes.size() && end - start < kStagedBatch; ++end) {
      const Change& change = changes[end];
      if (!change.bytes) continue;
      auto [parent, name] = projects::split_parent(change.path);
      int error = 0;
      const int fd = folders.open(parent, true, error);
      if (fd < 0) {
        // Say file "a" gives way to "a/b". The deletion of "a" is passed over while staging, then
        // opening folder "a" fails because the file is still there. The batch ends with only the
        // deletion, which is carried out below, and the next batch can make the folder. As the
        // first change of a batch, the same error is final.
        if (end > start && (error == EEXIST || error == ENOTDIR)) break;
        return os_failure(error);
      }
      struct stat st;
      // `lstat` does not follow links, so a link at this name counts as not existing here, as does
      // anything else that is not a regular file.
      const bool existing = projects::lstat_at(fd, std::string(name), st) == 0 && S_ISREG(st.st_mode);
      if (int code = staged.stage(fd, std::string(name), *change.bytes, existing ? &st : nullptr, &slot[end]))
        return os_failure(code);
    }
    // Must come before the first `place`: if it fails, no file of this batch has been replaced or
    // deleted, though new parent folders may remain.
    if (int code = staged.flush()) return os_failure(code);

    for (std::size_t i = start; i < end; ++i) {
      const Change& change = changes[i];
      if (change.bytes) {
        if (int code = staged.place(slot[i])) return os_failure(code);
      } else {
        auto [parent, name] = projects::split_parent(change.path);
        int error = 0;
        const int fd = folders.open(parent, false, error);
        // A missing parent folder means the file is already gone, which is the result wanted. The
        // same holds for ENOENT from `unlinkat`, so repeating a deletion succeeds.
        if (fd < 0 && error != ENOENT) return os_failure(error);
        if (fd >= 0) {
          if (::unlinkat(fd, std::string(name).c_str(), 0) != 0 && errno != ENOENT) return os_failure(errno);
          // The deletion changed this folder's entries, so the folder has to be among those synced
          // at the end of the batch.
          staged.touched(fd);
        }
      }
      // Runs on across batches and counts deletions too, even when the file was already gone.
      ++written;
      if (after_each) LUMORA_TRY(after_each(written));
    }
    if (int code = staged.sync_folders()) return os_failure(code);
    start = end;
  }
  return {};
}

}  // namespace lumora::proposals
