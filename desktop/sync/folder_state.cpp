/*
 * Keeps a project folder recoverable while a re-download swaps its contents. An operation takes
 * the FolderLock first, then calls settle_folder, which reads any journal left behind and finishes
 * or undoes that run. During a new run the caller rewrites the journal before each phase, and
 * roll_back or roll_forward removes it at the end. The journal on disk is the state these steps
 * share, so it must name an entry before that entry is moved.
 */
#include "desktop/sync/folder_state.h"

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
#include "desktop/sync/link.h"
#include "desktop/sync/service.h"
#include "desktop/sync/strict_json.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// Both waiting and non-waiting callers come through here, and every failure gives nullopt. With
// LOCK_NB a lock held elsewhere therefore looks the same as a lock file that cannot be opened.
std::optional<Fd> lock_fd(const fs::path& root, int operation) {
  const fs::path state = root / kStateFolder;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link named like the state folder is refused
  // instead of followed.
  if (::lstat(state.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(state.c_str(), 0777) != 0) return std::nullopt;
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  // The flock belongs to this open file, so the returned Fd must live as long as the lock is
  // needed. O_CLOEXEC keeps a started program from inheriting it and holding the lock on.
  Fd fd(::open((state / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::nullopt;
  int rc;
  // A signal can interrupt a waiting flock; that is no failure, so the call is repeated.
  do {
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return fd;
}

// Fixed-width fields, largest unit first, make name order equal time order, which prune_kept_sets
// relies on. For example, 1500 ms gives "19700101-000001-500".
std::string utc_stamp(std::int64_t time_ms) {
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm tm {};
  ::gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(time_ms % 1000));
  return text;
}

// Does not follow links, so a dangling symbolic link still counts as an entry that can be moved or
// be in the way.
bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

fs::path journal_path(const fs::path& root) { return root / kStateFolder / kJournalFile; }

// Linux file names are bytes and need not be UTF-8, so they are stored as base64 to come back
// exactly.
Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const std::string& name : names) out.push_back(base64_encode(name));
  return out;
}

std::optional<std::vector<std::string>> names_from(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    std::optional<std::string> name = base64_decode(item.get<std::string>());
    // These names are later passed to renameat relative to an open folder; a slash or a dot name
    // would reach outside it. One bad name rejects the whole list.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") {
      return std::nullopt;
    }
    out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace

std::optional<FolderLock> FolderLock::wait(const fs::path& root) {
  std::optional<Fd> fd = lock_fd(root, LOCK_EX);
  if (!fd) return std::nullopt;
  return FolderLock(std::move(*fd));
}

std::optional<FolderLock> FolderLock::try_take(const fs::path& root) {
  std::optional<Fd> fd = lock_fd(root, LOCK_EX | LOCK_NB);
  if (!fd) return std::nullopt;
  return FolderLock(std::move(*fd));
}

Result<fs::path> state_folder(const fs::path& root) {
  const fs::path state = root / kStateFolder;
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_failure(errno);
    // Another process may create the folder between the two calls, so EEXIST is accepted and the
    // second lstat decides what is there.
    if (::mkdir(state.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
    if (::lstat(state.c_str(), &st) != 0) return os_failure(errno);
  }
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kStateFolder) + " is not a folder");
  return state;
}

Result<fs::path> new_kept_set(const fs::path& root, std::string_view which, std::string_view detail,
                              std::int64_t time_ms) {
  Result<fs::path> state = state_folder(root);
  if (!state.ok()) return state;
  const fs::path sets = *state / which;
  if (::mkdir(sets.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
  std::string stem = utc_stamp(time_ms);
  if (!detail.empty()) stem += "-" + std::string(detail);
  // mkdir itself tests whether a name is free, so two callers cannot get the same set. A taken
  // stem is tried again as stem.2, stem.3 and so on up to stem.999.
  for (int n = 1; n < 1000; ++n) {
    const fs::path set = sets / (n == 1 ? stem : stem + "." + std::to_string(n));
    if (::mkdir(set.c_str(), 0777) == 0) return set;
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

void prune_kept_sets(const fs::path& root, std::string_view which) {
  const fs::path sets = root / kStateFolder / which;
  std::error_code ec;
  std::vector<fs::path> kept;
  for (fs::directory_iterator it(sets, ec), end; !ec && it != end; it.increment(ec)) {
    // Hidden names are sets still being made.
    if (!it->path().filename().native().starts_with(".")) kept.push_back(it->path());
  }
  if (kept.size() <= kKeptSets) return;
  std::sort(kept.begin(), kept.end());
  // With 12 sets and a limit of 10, i + 10 < 12 holds for 0 and 1, so the two oldest go. Removal
  // errors are ignored.
  for (std::size_t i = 0; i + kKeptSets < kept.size(); ++i) fs::remove_all(kept[i], ec);
}

Status write_journal(const fs::path& root, const Journal& journal) {
  OrderedJson out = OrderedJson::object();
  out["version"] = 1;
  out["phase"] = journal.phase;
  out["staging"] = base64_encode(journal.staging);
  out["replaced"] = base64_encode(journal.replaced);
  out["old"] = names_json(journal.old_entries);
  out["new"] = names_json(journal.new_entries);
  out["link"] = base64_encode(journal.link);
  return save_json(journal_path(root), out);
}

// Tells a missing journal from a bad one: both return nullopt, but ENOENT leaves problem
// untouched. settle_folder depends on that difference.
std::optional<Journal> read_journal(const fs::path& root, std::string* problem) {
  int code = 0;
  Result<std::string> text = read_whole_file(journal_path(root), &code);
  if (!text.ok()) {
    if (problem && code != ENOENT) *problem = text.error();
    return std::nullopt;
  }
  const auto bad = [&]() -> std::optional<Journal> {
    if (problem) *problem = "the journal " + path_text_lossy(journal_path(root)) + " cannot be read";
    return std::nullopt;
  };
  Result<Json> parsed = parse_strict_json(*text);
  if (!parsed.ok() || !parsed->is_object()) return bad();
  const Json& j = *parsed;
  Journal journal;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return base64_decode(it->get<std::string>());
  };
  const auto phase = j.find("phase");
  if (phase == j.end() || !phase->is_string()) return bad();
  journal.phase = phase->get<std::string>();
  auto staging = text_of("staging"), replaced = text_of("replaced"), link = text_of("link");
  // A missing list becomes a null value, which names_from rejects, so an incomplete journal is
  // never acted on.
  auto old_entries = names_from(j.value("old", Json())), new_entries = names_from(j.value("new", Json()));
  if (!staging || !replaced || !link || !old_entries || !new_entries) return bad();
  // An empty staging name would make root / staging the project folder itself, which the rollback
  // then removes recursively. An empty replaced name is allowed and means there is no kept set.
  if (staging->empty() || staging->find('/') != std::string::npos || replaced->find('/') != std::string::npos) return bad();
  journal.staging = std::move(*staging);
  journal.replaced = std::move(*replaced);
  journal.link = std::move(*link);
  journal.old_entries = std::move(*old_entries);
  journal.new_entries = std::move(*new_entries);
  return journal;
}

// Works from any phase and can be repeated, because an entry is moved only when it is at its
// source and absent from its destination.
SyncStatus roll_back(const fs::path& root, const Journal& journal) {
  const auto failed = [](int code) { return SyncError::io("failed to restore the project folder: " + os_error(code)); };
  Fd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return failed(errno);
  const fs::path staging = root / journal.staging;
  const fs::path replaced = root / kStateFolder / kReplacedSets / journal.replaced;
  Fd staged(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // New entries leave first to free their names for the old ones. If both sets have "a.txt", the
  // reverse order would skip the old file because the name is taken. A name still in staging was
  // never moved in, so the one at the top is left alone.
  for (auto it = journal.new_entries.rbegin(); it != journal.new_entries.rend(); ++it) {
    if (!staged || !exists_at(top.get(), *it) || exists_at(staged.get(), *it)) continue;
    if (::renameat(top.get(), it->c_str(), staged.get(), it->c_str()) != 0) return failed(errno);
  }
  Fd kept(journal.replaced.empty() ? -1 : ::open(replaced.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (const std::string& name : journal.old_entries) {
    if (!kept || !exists_at(kept.get(), name) || exists_at(top.get(), name)) continue;
    if (::renameat(kept.get(), name.c_str(), top.get(), name.c_str()) != 0) return failed(errno);
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (!journal.replaced.empty()) ::rmdir(replaced.c_str());  // only when empty
  // The journal goes last: after a crash before this point, the next settle_folder runs the
  // rollback again.
  if (::unlink(journal_path(root).c_str()) != 0 && errno != ENOENT) return failed(errno);
  return {};
}

// Cleanup only, so errors are ignored. rmdir fails on a set that holds entries, which is how the
// replaced files stay kept.
void roll_forward(const fs::path& root, const Journal& journal) {
  std::error_code ec;
  fs::remove_all(root / journal.staging, ec);
  if (!journal.replaced.empty()) ::rmdir((root / kStateFolder / kReplacedSets / journal.replaced).c_str());
  ::unlink(journal_path(root).c_str());
  prune_kept_sets(root, kReplacedSets);
}

SyncStatus settle_folder(const fs::path& root) {
  std::string problem;
  std::optional<Journal> journal = read_journal(root, &problem);
  if (!journal) {
    // No problem text means no journal, so nothing is pending. An unreadable journal stops the
    // operation, since what was moved is unknown.
    if (problem.empty()) return {};
    return SyncError::io("cannot settle an interrupted re-download: " + problem);
  }
  // Only in this phase can the new link be in place. An exact match with the journal's text proves
  // the write landed; anything else, even an unreadable link, is rolled back.
  if (journal->phase == "linking") {
    Result<std::string> link = read_whole_file(root / kLinkFile);
    if (link.ok() && *link == journal->link) {
      roll_forward(root, *journal);
      return {};
    }
  }
  return roll_back(root, *journal);
}

}  // namespace lumora::sync
