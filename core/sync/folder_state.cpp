/*
 * Keeps the state on disk by which an interrupted re-download of a project folder is undone or
 * finished: a lock, a journal and dated sets of kept local copies, all inside the state folder.
 * settle_folder is the way back in: it reads the journal, then sets it aside, rolls forward or
 * rolls back. Both rolls remove the journal after the steps that depend on it, so a recovery that
 * is itself cut off can start again. The journal functions do not take the lock, so holding a
 * FolderLock around them is up to the caller.
 */
#include "core/sync/folder_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/base/base64.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/projects/beneath.h"
#include "core/sync/link.h"
#include "core/sync/service.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// read_journal accepts exactly this number. A journal with another one is set aside and not
// applied, so a change of layout needs a new number.
constexpr int kJournalVersion = 2;
// A journal lists top-level names; one this large is not ours.
constexpr std::size_t kMaxJournalBytes = 16u << 20;

// Makes the state folder if it is missing and gives back the open lock file. The lock lasts as
// long as that descriptor stays open; the file itself remains, and its being there says nothing
// about whether the lock is held.
std::optional<Fd> lock_fd(const fs::path& root, int operation) {
  const fs::path state = root / kStateFolder;
  struct stat st {};
  // lstat does not follow a link, so a link in the state folder's place is turned down even when
  // it leads to a folder.
  if (::lstat(state.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(state.c_str(), 0777) != 0) return std::nullopt;
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  Fd fd(::open((state / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::nullopt;
  int rc;
  do {
    // A signal can interrupt the wait, which is then taken up again. With LOCK_NB a lock held
    // elsewhere ends the loop at once with another error.
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return fd;
}

// 1700000000123 gives "20231114-221320-123". The parts have fixed widths, so names sorted by bytes
// are sorted by time, which prune_kept_sets relies on, and is_kept_set_name expects exactly these
// widths.
std::string utc_stamp(std::int64_t time_ms) {
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm tm {};
  ::gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(time_ms % 1000));
  return text;
}

// Links are not followed, so a link whose target is gone still counts as existing and its name as
// taken.
bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Consumes `count` digits (at least `min`, at most `max`) from the front.
bool take_digits(std::string_view& text, std::size_t min, std::size_t max) {
  // On failure the text is left as it was. Digits beyond `max` stay in front, so with a maximum of
  // 8 a nine-digit run leaves one behind and the caller's next check fails on it.
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') ++n;
  if (n < min) return false;
  text.remove_prefix(n);
  return true;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A top-level name an entry list of a journal may hold: one name, never the
// folder itself or its parent, never what a re-download keeps in place.
bool is_entry_name(std::string_view name, std::string_view staging) {
  // These names are passed to renameat relative to the project folder, where a slash or ".." would
  // lead out of it. The staging folder is barred because it cannot be moved into itself.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != ".git" && name != kStateFolder && name != kLinkFile &&
         name != staging;
}

Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  // File names may hold bytes that are not valid UTF-8, which a JSON string cannot carry; base64
  // brings them back exactly.
  for (const std::string& name : names) out.push_back(base64_encode(name));
  return out;
}

// One bad item refuses the whole list, since a list with gaps would restore only part of the
// folder.
std::optional<std::vector<std::string>> names_from(const Json& value, std::string_view staging) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    std::optional<std::string> name = base64_decode(item.get<std::string>());
    if (!name || !is_entry_name(*name, staging)) return std::nullopt;
    out.push_back(std::move(*name));
  }
  return out;
}

// The state folder beneath the project, never through a link; nothing when
// there is none (or something else stands there).
Fd state_folder_at(int root_fd) {
  projects::Opened opened = projects::open_folder_beneath(root_fd, kStateFolder, false);
  return opened.ok() ? std::move(opened.fd) : Fd();
}

Fd kept_set_at(int root_fd, const std::string& replaced) {
  // An empty name would leave a path that ends at the folder of all sets instead of at one set.
  if (replaced.empty()) return Fd();
  const std::string relative = std::string(kStateFolder) + "/" + std::string(kReplacedSets) + "/" + replaced;
  projects::Opened opened = projects::open_folder_beneath(root_fd, relative, false);
  return opened.ok() ? std::move(opened.fd) : Fd();
}

// The staging folder, open, when it is the one the journal's run made.
Fd own_staging_at(int root_fd, const Journal& journal) {
  // O_PATH is enough here: the descriptor serves for fstat and as the base of later calls, and its
  // contents are not read through it.
  Fd staged(::openat(root_fd, journal.staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged) return Fd();
  struct stat st {};
  if (::fstat(staged.get(), &st) != 0) return Fd();
  // The identity is taken from the opened folder, not looked up by name again. Another folder
  // under the same name gives an empty descriptor, and the callers then leave it alone.
  if (FolderIdentity{st.st_dev, st.st_ino} != journal.staging_identity) return Fd();
  return staged;
}

// Removes the emptied kept set of a journal (never one that holds anything).
void remove_empty_kept_set(int root_fd, const Journal& journal) {
  if (journal.replaced.empty()) return;
  const std::string relative = std::string(kStateFolder) + "/" + std::string(kReplacedSets);
  projects::Opened sets = projects::open_folder_beneath(root_fd, relative, false);
  // AT_REMOVEDIR fails on a folder that holds something, and that failure is what spares a set
  // with copies in it, so the result is not checked.
  if (sets.ok()) ::unlinkat(sets.fd.get(), journal.replaced.c_str(), AT_REMOVEDIR);
}

void remove_journal(int root_fd) {
  Fd state = state_folder_at(root_fd);
  if (state) ::unlinkat(state.get(), std::string(kJournalFile).c_str(), 0);
}

// Renames a journal that does not fit out of the way; its new name.
std::optional<std::string> set_journal_aside(int root_fd) {
  Fd state = state_folder_at(root_fd);
  if (!state) return std::nullopt;
  const std::string stem = std::string(kSetAsidePrefix) + utc_stamp(now_ms());
  for (int n = 1; n < 1000; ++n) {
    // The first try has no number, the second ends in ".2.json". Renaming without replacing keeps
    // journals set aside earlier with the same stamp.
    const std::string name = (n == 1 ? stem : stem + "." + std::to_string(n)) + ".json";
    if (rename_no_replace_at(state.get(), std::string(kJournalFile).c_str(), state.get(), name.c_str()) == 0) {
      return std::string(kStateFolder) + "/" + name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The fixed text of a misfit, naming what did not fit.
std::string misfit(std::string_view what) { return "the sync journal does not fit this folder: " + std::string(what); }

}  // namespace

std::string kept_sets_refused(std::string_view which) {
  return "cannot keep local copies: " + std::string(kStateFolder) + "/" + std::string(which) +
         " in the project folder is a link or not a folder";
}

std::optional<FolderLock> FolderLock::wait(const fs::path& root) {
  std::optional<Fd> fd = lock_fd(root, LOCK_EX);
  if (!fd) return std::nullopt;
  return FolderLock(std::move(*fd));
}

// Does not wait. Nothing comes back both when another holder has the lock and when the lock file
// cannot be opened, so a caller cannot tell the two apart.
std::optional<FolderLock> FolderLock::try_take(const fs::path& root) {
  std::optional<Fd> fd = lock_fd(root, LOCK_EX | LOCK_NB);
  if (!fd) return std::nullopt;
  return FolderLock(std::move(*fd));
}

Result<std::vector<std::string>> list_folder_at(int dir_fd) {
  // Opened anew because `dir_fd` may be an O_PATH descriptor, which cannot be listed, and so that
  // the reading position is not shared with the caller's descriptor.
  Fd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return os_failure(errno);
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return os_failure(errno);
  // The stream owns the descriptor once fdopendir succeeds, and closedir closes it; without the
  // release it would be closed twice.
  listing.release();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

Result<Fd> open_project_root(const fs::path& root) {
  // The project folder itself may be reached through a link; it is the folders beneath it that are
  // opened without following links.
  Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_failure(errno);
  return fd;
}

Result<Fd> open_kept_sets(int root_fd, std::string_view which) {
  const std::string relative = std::string(kStateFolder) + "/" + std::string(which);
  projects::Opened opened = projects::open_folder_beneath(root_fd, relative, true);
  if (opened.ok()) return std::move(opened.fd);
  // These codes mean that something other than a real folder stands in the way, which gets a text
  // naming the place; other failures keep the system's text.
  if (opened.error == ELOOP || opened.error == ENOTDIR || opened.error == EEXIST) {
    return SyncError::io(kept_sets_refused(which));
  }
  return SyncError::io("cannot keep local copies: " + os_error(opened.error));
}

bool is_staging_name(std::string_view name) {
  // The prefix, then 1 to 20 digits and nothing more; 20 digits are enough for the largest 64-bit
  // number.
  return take(name, kStagingPrefix) && take_digits(name, 1, 20) && name.empty();
}

// Takes the stamp, then optionally "-server-" with a number, then optionally a dot and a counter.
// In "20231114-221320-123-server--5.2" the stamp goes first, then "-server-", the minus sign, 5,
// and ".2", which leaves nothing over. read_journal uses it too, so a journal's set name cannot
// contain a slash.
bool is_kept_set_name(std::string_view name) {
  if (!take_digits(name, 8, 8) || !take(name, "-") || !take_digits(name, 6, 6) || !take(name, "-") ||
      !take_digits(name, 3, 3)) {
    return false;
  }
  if (take(name, "-server-")) {
    // The minus sign of a negative number; it may be absent, so the result is not looked at.
    take(name, "-");
    if (!take_digits(name, 1, 20)) return false;
  }
  if (take(name, ".") && !take_digits(name, 1, 4)) return false;
  return name.empty();
}

std::string kept_set_stem(std::int64_t time_ms, std::string_view detail) {
  std::string stem = utc_stamp(time_ms);
  if (!detail.empty()) stem += "-" + std::string(detail);
  return stem;
}

Result<KeptSet> new_kept_set(int root_fd, std::string_view which, std::int64_t time_ms) {
  Result<Fd> sets = open_kept_sets(root_fd, which);
  if (!sets.ok()) return sets.error_value();
  const std::string stem = kept_set_stem(time_ms, "");
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem : stem + "." + std::to_string(n);
    // mkdirat fails on a name that exists, so the set given back is newly made. Sets made in the
    // same millisecond get ".2", ".3" and so on.
    if (::mkdirat(sets->get(), name.c_str(), 0777) == 0) {
      Fd folder(::openat(sets->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return SyncError::io("cannot keep local copies: " + os_error(errno));
      return KeptSet{name, std::move(folder)};
    }
    if (errno != EEXIST) return SyncError::io("cannot keep local copies: " + os_error(errno));
  }
  return SyncError::io("cannot keep local copies: " + os_error(EEXIST));
}

// Pruning is best effort: when the sets cannot be opened or listed it simply does nothing, and no
// error reaches the caller.
void prune_kept_sets(int root_fd, std::string_view which) {
  const std::string relative = std::string(kStateFolder) + "/" + std::string(which);
  projects::Opened sets = projects::open_folder_beneath(root_fd, relative, false);
  if (!sets.ok()) return;
  Result<std::vector<std::string>> names = list_folder_at(sets.fd.get());
  if (!names.ok()) return;
  std::vector<std::string> kept;
  for (std::string& name : *names) {
    // Anything not named as this code names a set is the user's, never pruned.
    if (is_kept_set_name(name)) kept.push_back(std::move(name));
  }
  if (kept.size() <= kKeptSets) return;
  std::sort(kept.begin(), kept.end());
  // The sort puts the oldest stamps first, so the removal starts at the front. If the limit were 3
  // and five sets were there, i = 0 and 1 would go and the last three would stay.
  for (std::size_t i = 0; i + kKeptSets < kept.size(); ++i) projects::remove_tree_at(sets.fd.get(), kept[i]);
}

Status write_journal(int root_fd, const Journal& journal) {
  OrderedJson out = OrderedJson::object();
  out["version"] = kJournalVersion;
  out["phase"] = journal.phase;
  out["staging"] = base64_encode(journal.staging);
  out["stagingDevice"] = static_cast<std::uint64_t>(journal.staging_identity.device);
  out["stagingInode"] = static_cast<std::uint64_t>(journal.staging_identity.inode);
  out["replaced"] = base64_encode(journal.replaced);
  out["old"] = names_json(journal.old_entries);
  out["new"] = names_json(journal.new_entries);
  out["link"] = base64_encode(journal.link);
  Result<std::string> text = dump_pretty(out);
  if (!text.ok()) return std::move(text).take_error();
  Fd state = state_folder_at(root_fd);
  // The state folder must already be there; it is not made here.
  if (!state) return fail(std::string(kStateFolder) + " is not a folder");
  if (int code = replace_file_at(state.get(), std::string(kJournalFile), *text, nullptr)) return os_failure(code);
  return {};
}

// An empty result means there is no journal, a misfit means one that must not be acted on, and
// otherwise the journal has passed all the checks. They are strict because roll_back and
// roll_forward rename and remove by the names found here.
JournalRead read_journal(int root_fd) {
  Fd state = state_folder_at(root_fd);
  if (!state) return {};
  // Without O_NONBLOCK, opening a named pipe placed under this name would wait for a writer.
  Fd file(::openat(state.get(), std::string(kJournalFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return {};
    return {std::nullopt, misfit(errno == ELOOP ? "it is a link" : os_error(errno))};
  }
  std::string text;
  if (int code = read_fd(file.get(), text, nullptr, kMaxJournalBytes)) {
    return {std::nullopt, misfit(code == EFBIG ? "it is too large" : os_error(code))};
  }
  Result<Json> parsed = parse_strict_json(text);
  if (!parsed.ok() || !parsed->is_object()) return {std::nullopt, misfit("it is not a journal")};
  const Json& j = *parsed;
  const auto member = [&](const char* key) -> const Json* {
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const Json* value = member(key);
    if (!value || !value->is_string()) return std::nullopt;
    return base64_decode(value->get<std::string>());
  };
  const Json* version = member("version");
  if (!version || json_i64(*version) != kJournalVersion) return {std::nullopt, misfit("an unknown version")};
  const Json* phase = member("phase");
  Journal journal;
  if (phase && phase->is_string()) journal.phase = phase->get<std::string>();
  // settle_folder treats "linking" apart; the other three phases are rolled back in the same way.
  if (journal.phase != "extracting" && journal.phase != "moving-out" && journal.phase != "moving-in" &&
      journal.phase != "linking") {
    return {std::nullopt, misfit("an unknown phase")};
  }
  std::optional<std::string> staging = text_of("staging");
  // The folder of this name is later removed with all it holds, so a name of another shape is
  // refused.
  if (!staging || !is_staging_name(*staging)) return {std::nullopt, misfit("a staging folder name this app never makes")};
  journal.staging = std::move(*staging);
  std::optional<std::string> replaced = text_of("replaced");
  if (!replaced || !is_kept_set_name(*replaced)) return {std::nullopt, misfit("a kept-set name this app never makes")};
  journal.replaced = std::move(*replaced);
  const Json* device = member("stagingDevice");
  const Json* inode = member("stagingInode");
  const std::optional<std::uint64_t> dev = device ? json_u64(*device) : std::nullopt;
  const std::optional<std::uint64_t> ino = inode ? json_u64(*inode) : std::nullopt;
  if (!dev || !ino) return {std::nullopt, misfit("no staging folder identity")};
  journal.staging_identity = FolderIdentity{static_cast<dev_t>(*dev), static_cast<ino_t>(*ino)};
  // A missing member arrives as null, which is no array, and so is refused like a malformed list.
  auto old_entries = names_from(j.value("old", Json()), journal.staging);
  auto new_entries = names_from(j.value("new", Json()), journal.staging);
  if (!old_entries || !new_entries) return {std::nullopt, misfit("an entry name that is not a plain name")};
  std::optional<std::string> link = text_of("link");
  if (!link) return {std::nullopt, misfit("no link text")};
  journal.old_entries = std::move(*old_entries);
  journal.new_entries = std::move(*new_entries);
  journal.link = std::move(*link);
  // A staging folder that is there but is not the one this journal's run
  // made (a copy of the folder, or one planted beside the journal) means the
  // journal is not this computer's record of this folder.
  struct stat st {};
  // A missing staging folder is accepted: both rolls remove it before the journal, so an
  // interrupted recovery can leave the journal without it.
  if (::fstatat(root_fd, journal.staging.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISDIR(st.st_mode) || FolderIdentity{st.st_dev, st.st_ino} != journal.staging_identity)) {
    return {std::nullopt, misfit("its staging folder was not made here")};
  }
  return {std::move(journal), std::nullopt};
}

// Undoes the moves in reverse: new entries go back to staging first, which frees their names for
// the old ones returning from the kept set. A move is made only where its source exists and its
// target does not, so a second run continues where the first stopped. With old a and b and new a,
// all moved, the new a goes back to staging, then the old a and b return.
Status roll_back(int root_fd, const Journal& journal) {
  const auto failed = [](int code) { return SyncError::io("failed to restore the project folder: " + os_error(code)); };
  Fd staged = own_staging_at(root_fd, journal);
  for (auto it = journal.new_entries.rbegin(); it != journal.new_entries.rend(); ++it) {
    // A name still present in staging was not moved in yet, so the entry of that name in the
    // project is the old one and must stay.
    if (!staged || !exists_at(root_fd, *it) || exists_at(staged.get(), *it)) continue;
    if (::renameat(root_fd, it->c_str(), staged.get(), it->c_str()) != 0) return failed(errno);
  }
  Fd kept = kept_set_at(root_fd, journal.replaced);
  for (const std::string& name : journal.old_entries) {
    // An old entry that was not moved out, or is already back, is still in the project and is not
    // replaced.
    if (!kept || !exists_at(kept.get(), name) || exists_at(root_fd, name)) continue;
    if (::renameat(kept.get(), name.c_str(), root_fd, name.c_str()) != 0) return failed(errno);
  }
  // Removed only after the moves above, as it holds the new entries again; they are given up with
  // it.
  if (staged) projects::remove_tree_at(root_fd, journal.staging);
  remove_empty_kept_set(root_fd, journal);
  Fd state = state_folder_at(root_fd);
  // A journal left behind would be rolled back again next time, perhaps over later work, so a
  // failed removal is reported. One that is already gone is fine.
  if (state && ::unlinkat(state.get(), std::string(kJournalFile).c_str(), 0) != 0 && errno != ENOENT) {
    return failed(errno);
  }
  return {};
}

// The new content stays, so just the leftovers go: the staging folder, an empty kept set and the
// journal. Pruning comes last because it does not need the journal. Failures are not reported.
void roll_forward(int root_fd, const Journal& journal) {
  if (own_staging_at(root_fd, journal)) projects::remove_tree_at(root_fd, journal.staging);
  remove_empty_kept_set(root_fd, journal);
  remove_journal(root_fd);
  prune_kept_sets(root_fd, kReplacedSets);
}

// A text in the result is the relative path of a journal that was set aside; an empty result means
// there is nothing to tell. An error means the folder could not be settled, and the journal may
// still be in place.
Result<std::optional<std::string>> settle_folder(const fs::path& root) {
  Result<Fd> top = open_project_root(root);
  // A folder that cannot be opened counts as having nothing to settle.
  if (!top.ok()) return std::optional<std::string>();
  JournalRead read = read_journal(top->get());
  if (read.misfit) {
    // Nothing in the folder is moved or removed on the word of a journal that
    // is not ours; it is kept aside for the user to look at.
    std::optional<std::string> aside = set_journal_aside(top->get());
    if (!aside) return SyncError::io("cannot settle an interrupted re-download: " + *read.misfit);
    return aside;
  }
  if (!read.journal) return std::optional<std::string>();
  const Journal& journal = *read.journal;
  if (journal.phase == "linking") {
    std::string link;
    // In this phase the link file decides. If it already holds exactly the text recorded in the
    // journal, the new link is in place and the run is finished; if it differs or cannot be read,
    // the folder is rolled back below.
    if (read_file_at(top->get(), std::string(kLinkFile), link) == 0 && link == journal.link) {
      roll_forward(top->get(), journal);
      return std::optional<std::string>();
    }
  }
  Status restored = roll_back(top->get(), journal);
  if (!restored.ok()) return restored.error_value();
  return std::optional<std::string>();
}

// Gives paths relative to the project, sorted, and an empty list when the folder or its state
// folder cannot be opened or listed.
std::vector<std::string> set_aside_journals(const fs::path& root) {
  std::vector<std::string> found;
  Result<Fd> top = open_project_root(root);
  if (!top.ok()) return found;
  Fd state = state_folder_at(top->get());
  if (!state) return found;
  Result<std::vector<std::string>> names = list_folder_at(state.get());
  if (!names.ok()) return found;
  for (const std::string& name : *names) {
    // The names are made valid UTF-8 for showing, so a path with replaced bytes need not open the
    // file.
    if (name.starts_with(kSetAsidePrefix)) found.push_back(std::string(kStateFolder) + "/" + utf8_lossy(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace lumora::sync
