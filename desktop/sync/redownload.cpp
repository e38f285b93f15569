// Re-downloading over a linked folder, and the link commands. The old
// top-level entries are moved into ".lumora/sync-replaced/<time>/" rather
// than deleted, the new ones renamed in, and the link written last; a journal
// written before each phase lets any failure, or the next sync command after
// a crash, put the folder back wholly old or bring it forward wholly new.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "desktop/sync/archive.h"
#include "desktop/sync/folder_state.h"
#include "desktop/sync/operations.h"
#include "desktop/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// Top-level names of the folder open on `dir`, in listing order.
Result<std::vector<std::string>> list_names(const fs::path& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return os_failure(errno);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    // Hidden names are included. The complete list is gathered before the caller renames anything,
    // so moves cannot disturb the listing.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

// An optional hook told of each point reached, such as "staged", "out:0", "in:0" and "linked". An
// exception it throws is handled by replace_content like any other.
void checkpoint(const SyncEnv& env, const std::string& point) {
  if (env.checkpoint) env.checkpoint(point);
}

// The blocking part: extract, move the old entries out and the new ones in,
// write the link. Every failure puts the folder back as it was; once the new
// link is in place the re-download has happened, whatever follows.
SyncResult<std::uint32_t> replace_steps(const SyncEnv& env, const fs::path& root, const fs::path& archive,
                                        const SyncMeta& link, Journal& journal, std::uint32_t& files);

SyncResult<std::uint32_t> replace_content(const SyncEnv& env, const fs::path& root, const fs::path& archive,
                                          const SyncMeta& link) {
  // The journal and the count live outside the try block so that the handler can see how far
  // replace_steps got.
  Journal journal;
  std::uint32_t files = 0;
  try {
    return replace_steps(env, root, archive, link, journal, files);
  } catch (const std::exception& e) {
    SyncError error = SyncError::io(std::string("redownload task failed: ") + e.what());
    // Before the first journal is written no entry has been moved, so the error is returned
    // without a rollback.
    if (!read_journal(root)) return error;
    // An exception after the link was written, for instance from the "linked" checkpoint, must not
    // undo a finished re-download. The link's text decides, as in settle_folder, and the call then
    // succeeds with the file count.
    if (journal.phase == "linking") {
      Result<std::string> written = read_whole_file(root / kLinkFile);
      if (written.ok() && *written == journal.link) {
        roll_forward(root, journal);
        return files;
      }
    }
    // A failed restore replaces the first error, because the caller then has to know that the
    // folder is not as it was.
    SyncStatus restored = roll_back(root, journal);
    if (!restored.ok()) return restored.error();
    return error;
  }
}

SyncResult<std::uint32_t> replace_steps(const SyncEnv& env, const fs::path& root, const fs::path& archive,
                                        const SyncMeta& link, Journal& journal, std::uint32_t& files) {
  const std::int64_t started = now_ms();
  journal.phase = "extracting";
  // Staging sits inside the project folder so that its entries can be moved in by rename rather
  // than copied. A start at 1500 ms gives ".scrivora-staging-1500".
  journal.staging = ".scrivora-staging-" + std::to_string(started);

  Result<fs::path> kept = new_kept_set(root, kReplacedSets, "", started);
  if (!kept.ok()) return SyncError::io("failed to create staging folder: " + kept.error());
  journal.replaced = kept->filename().native();
  const fs::path staging = root / journal.staging;
  const auto undo = [&](SyncError error) -> SyncError {
    SyncStatus restored = roll_back(root, journal);
    return restored.ok() ? error : restored.error();
  };
  // Written before the staging folder exists, so a crash at any later point leaves a record of
  // what to remove.
  if (Status written = write_journal(root, journal); !written.ok()) {
    ::rmdir(kept->c_str());
    return SyncError::io("failed to create staging folder: " + written.error());
  }
  if (::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) {
    return undo(SyncError::io("failed to create staging folder: " + os_error(errno)));
  }
  // The old entries are still in place here, so a bad archive or a full disk costs only the
  // staging folder.
  SyncResult<std::uint32_t> count = extract_zip(archive, staging, env.emit, env.clock);
  if (!count.ok()) return undo(count.error());
  // Stored now so that replace_content can still report the count if a later step throws after the
  // link is in place.
  files = *count;
  checkpoint(env, "staged");

  // The renames below work by name relative to these open folders, and O_NOFOLLOW refuses a kept
  // set or staging folder that has been swapped for a link.
  Fd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Fd kept_dir(::open(kept->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Fd staged(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top || !kept_dir || !staged) return undo(SyncError::io("failed to read project folder: " + os_error(errno)));

  Result<std::vector<std::string>> names = list_names(root);
  if (!names.ok()) return undo(SyncError::io("failed to read project folder: " + names.error()));
  for (const std::string& name : *names) {
    // These stay where they are: the repository data, the state folder with the journal and kept
    // set, and the staging folder. The old link also stays until the new one is written, so a
    // rollback before then has no link to restore.
    if (name == ".git" || name == kStateFolder || name == kLinkFile || name == journal.staging) continue;
    journal.old_entries.push_back(name);
  }
  journal.phase = "moving-out";
  // All the names are recorded before the first rename. After a crash halfway, roll_back returns
  // those that were moved and skips those that were not.
  if (Status written = write_journal(root, journal); !written.ok()) {
    return undo(SyncError::io("failed to clean project folder: " + written.error()));
  }
  for (std::size_t i = 0; i < journal.old_entries.size(); ++i) {
    const std::string& name = journal.old_entries[i];
    if (::renameat(top.get(), name.c_str(), kept_dir.get(), name.c_str()) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return undo(SyncError::io("failed to clean project folder: " + os_error(errno)));
    }
    checkpoint(env, "out:" + std::to_string(i));
  }

  Result<std::vector<std::string>> staged_names = list_names(staging);
  if (!staged_names.ok()) return undo(SyncError::io("failed to read staging folder: " + staged_names.error()));
  for (const std::string& name : *staged_names) {
    // The link is written last, from this download, never taken from the archive.
    if (name != kLinkFile) journal.new_entries.push_back(name);
  }
  journal.phase = "moving-in";
  if (Status written = write_journal(root, journal); !written.ok()) {
    return undo(SyncError::io("failed to move downloaded files in: " + written.error()));
  }
  for (std::size_t i = 0; i < journal.new_entries.size(); ++i) {
    const std::string& name = journal.new_entries[i];
    // Refuses to overwrite, so a file created under this name during the move survives. If staging
    // held a ".git" and the folder had one, this would fail, and roll_back would leave the
    // folder's own in place because the staged one never moved.
    if (rename_no_replace_at(staged.get(), name.c_str(), top.get(), name.c_str()) != 0) {
      return undo(SyncError::io("failed to move downloaded files in: " + os_error(errno)));
    }
    checkpoint(env, "in:" + std::to_string(i));
  }

  Result<std::string> link_text = sync_meta_text(link);
  if (!link_text.ok()) return undo(SyncError::io("failed to encode sync metadata: " + link_text.error()));
  journal.phase = "linking";
  // The exact text goes into the journal before the link is written, because after a crash
  // comparing the two is the only way to tell whether the write happened. write_sync_meta must
  // therefore write this same text.
  journal.link = *link_text;
  if (Status written = write_journal(root, journal); !written.ok()) {
    return undo(SyncError::io("failed to write sync metadata: " + written.error()));
  }
  if (SyncStatus written = write_sync_meta(root, link); !written.ok()) return undo(written.error());
  checkpoint(env, "linked");
  // The new link is in place, so from here the run only cleans up and cannot fail.
  roll_forward(root, journal);
  return *count;
}

}  // namespace

// Arguments are checked before anything touches the folder. The lock is then held until return,
// covering the settling, the download and the replacement.
SyncResult<DownloadResult> redownload_project(const SyncEnv& env, std::string_view server_url,
                                              std::string_view api_key, std::string_view project_id_arg,
                                              const std::string& project_root) {
  SyncResult<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error();
  const std::string base = normalize_base_url(server_url);
  const std::string project_id = trim_unicode(project_id_arg);
  std::error_code ec;
  if (project_id.empty() || base.empty() || !fs::is_directory(project_root, ec)) {
    return SyncError::invalid_response(std::string(kRedownloadInvalid));
  }
  if (auto problem = project_id_problem(project_id)) return SyncError::invalid_response(*problem);
  const fs::path root(project_root);
  std::optional<FolderLock> lock = FolderLock::wait(root);
  if (!lock) {
    return SyncError::io("failed to create staging folder: " + std::string(kStateFolder) +
                         " cannot be made or locked in the project folder");
  }
  // Must come before replace_content, whose first journal would overwrite an older one and lose
  // the names needed to restore those files.
  SYNC_TRY(settle_folder(root));

  SyncResult<HttpClient> client = HttpClient::create(env.client);
  if (!client.ok()) return client.error();
  // The whole archive is fetched before the folder is changed, so a network failure leaves it
  // untouched.
  SyncResult<FetchedZip> fetched = fetch_project_zip(env, *client, base, *key, project_id);
  if (!fetched.ok()) return fetched.error();
  RemoveFile archive(fetched->archive);

  SyncMeta link{base, project_id, fetched->project_name, fetched->last_modified, static_cast<std::uint64_t>(now_ms())};
  SyncResult<std::uint32_t> count = replace_content(env, root, fetched->archive, link);
  if (!count.ok()) return count.error();
  archive.now();
  emit_progress(env.emit, "done", *count, *count);
  return DownloadResult{project_root, fetched->project_name, fetched->last_modified, *count};
}

std::optional<SyncMeta> sync_meta(const std::string& project_root) {
  // Opening a project settles what a crash left, unless a sync operation is
  // working on the folder right now.
  const fs::path journal = fs::path(project_root) / kStateFolder / kJournalFile;
  struct stat st {};
  // Taking the lock can create the state folder and lock file, so a project without a journal is
  // only read.
  if (::lstat(journal.c_str(), &st) == 0) {
    // A failed settling is ignored here, and the link is read as it stands.
    if (std::optional<FolderLock> lock = FolderLock::try_take(project_root)) (void)settle_folder(project_root);
  }
  return read_sync_meta(project_root);
}

SyncResult<bool> unlink_project(const std::string& project_root) {
  std::error_code ec;
  if (!fs::is_directory(project_root, ec)) return SyncError::io(std::string(kFolderNotFound) + project_root);
  const fs::path root(project_root);
  std::optional<FolderLock> lock = FolderLock::wait(root);
  // Settling comes first because removing the link in the "linking" phase would make a finished
  // re-download look unfinished and be rolled back later. Without a lock the unlinking still goes
  // ahead.
  if (lock) SYNC_TRY(settle_folder(root));
  struct stat st {};
  // A link that is not there answers false rather than an error, so unlinking twice does no harm.
  if (::stat((root / kLinkFile).c_str(), &st) != 0) return false;
  if (::unlink((root / kLinkFile).c_str()) != 0) {
    return SyncError::io("failed to remove " + std::string(kLinkFile) + ": " + os_error(errno));
  }
  return true;
}

}  // namespace lumora::sync
