// Re-downloading over a linked folder, and the link commands. The old
// top-level entries are moved into ".lumora/sync-replaced/<time>/" rather
// than deleted (what the server never holds stays in place), the new ones
// renamed in, and the link written last; a journal written before each phase
// lets any failure, or the next sync command after a crash, put the folder
// back wholly old or bring it forward wholly new.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/projects/beneath.h"
#include "core/sync/archive.h"
#include "core/sync/folder_state.h"
#include "core/sync/operations.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

void checkpoint(const SyncEnv& env, const std::string& point) {
  if (env.checkpoint) env.checkpoint(point);
}

// Whether a top-level entry the download does not bring stays where it is:
// what an upload leaves out (the repository, this computer's state, build
// by-products, environments) or extraction drops can never come back from
// the server, and the ".gitignore" the history set-up writes is this
// computer's too unless the project carries one of its own.
bool stays_in_place(int root_fd, const std::string& name) {
  if (name == ".gitignore" || is_junk_entry(name)) return true;
  struct stat st {};
  if (::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode) ? pack_skips_folder(name) : pack_skips_file(name);
}

// The blocking part: extract, move the old entries out and the new ones in,
// write the link. Every failure puts the folder back as it was; once the new
// link is in place the re-download has happened, whatever follows.
Result<std::uint32_t> replace_steps(const SyncEnv& env, int root_fd, const fs::path& archive, SyncMeta& link,
                                        Journal& journal, std::uint32_t& files);

Result<std::uint32_t> replace_content(const SyncEnv& env, const fs::path& root, const fs::path& archive,
                                          SyncMeta& link) {
  Result<Fd> top = open_project_root(root);
  if (!top.ok()) return SyncError::io("failed to read project folder: " + top.error());
  Journal journal;
  std::uint32_t files = 0;
  try {
    return replace_steps(env, top->get(), archive, link, journal, files);
  } catch (const std::exception& e) {
    Error error = SyncError::io(std::string("redownload task failed: ") + e.what());
    if (!read_journal(top->get()).journal) return error;
    if (journal.phase == "linking") {
      std::string written;
      if (read_file_at(top->get(), std::string(kLinkFile), written) == 0 && written == journal.link) {
        roll_forward(top->get(), journal);
        return files;
      }
    }
    Status restored = roll_back(top->get(), journal);
    if (!restored.ok()) return restored.error_value();
    return error;
  }
}

Result<std::uint32_t> replace_steps(const SyncEnv& env, int root_fd, const fs::path& archive, SyncMeta& link,
                                        Journal& journal, std::uint32_t& files) {
  const std::int64_t started = now_ms();
  journal.phase = "extracting";
  journal.staging = std::string(kStagingPrefix) + std::to_string(started);

  // The kept set first: a kept-set folder that is a link is refused before anything moves.
  Result<KeptSet> kept = new_kept_set(root_fd, kReplacedSets, started);
  if (!kept.ok()) return kept.error_value();
  journal.replaced = kept->name;
  const auto drop_kept_set = [&] {
    Result<Fd> sets = open_kept_sets(root_fd, kReplacedSets);
    if (sets.ok()) ::unlinkat(sets->get(), journal.replaced.c_str(), AT_REMOVEDIR);
  };
  if (::mkdirat(root_fd, journal.staging.c_str(), 0777) != 0) {
    const int code = errno;
    drop_kept_set();
    return SyncError::io("failed to create staging folder: " + os_error(code));
  }
  Fd staged(::openat(root_fd, journal.staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!staged || ::fstat(staged.get(), &st) != 0) {
    const int code = errno;
    ::unlinkat(root_fd, journal.staging.c_str(), AT_REMOVEDIR);
    drop_kept_set();
    return SyncError::io("failed to create staging folder: " + os_error(code));
  }
  // The journal names this very folder, so only this computer's record of
  // this folder can ever move or remove anything in it.
  journal.staging_identity = FolderIdentity{st.st_dev, st.st_ino};
  const auto undo = [&](Error error) -> Error {
    Status restored = roll_back(root_fd, journal);
    return restored.ok() ? error : restored.error_value();
  };
  if (Status written = write_journal(root_fd, journal); !written.ok()) {
    ::unlinkat(root_fd, journal.staging.c_str(), AT_REMOVEDIR);
    drop_kept_set();
    return SyncError::io("failed to create staging folder: " + written.error());
  }
  // What the folder holds once the re-download is done, for the link: the
  // extracted files are all of it that an upload would carry.
  std::string digest;
  Result<std::uint32_t> count = extract_zip_at(archive, staged.get(), env.emit, env.clock, env.cancel, &digest);
  if (!count.ok()) return undo(count.error_value());
  files = *count;
  checkpoint(env, "staged");

  Result<std::vector<std::string>> staged_names = list_folder_at(staged.get());
  if (!staged_names.ok()) return undo(SyncError::io("failed to read staging folder: " + staged_names.error()));
  std::set<std::string> incoming;
  for (const std::string& name : *staged_names) {
    // The link is written last, from this download, never taken from the archive.
    if (name != kLinkFile) incoming.insert(name);
  }
  Result<std::vector<std::string>> names = list_folder_at(root_fd);
  if (!names.ok()) return undo(SyncError::io("failed to read project folder: " + names.error()));
  for (const std::string& name : *names) {
    if (name == ".git" || name == kStateFolder || name == kLinkFile || name == journal.staging) continue;
    if (!incoming.contains(name) && stays_in_place(root_fd, name)) continue;
    journal.old_entries.push_back(name);
  }
  journal.phase = "moving-out";
  if (Status written = write_journal(root_fd, journal); !written.ok()) {
    return undo(SyncError::io("failed to clean project folder: " + written.error()));
  }
  for (std::size_t i = 0; i < journal.old_entries.size(); ++i) {
    const std::string& name = journal.old_entries[i];
    if (::renameat(root_fd, name.c_str(), kept->folder.get(), name.c_str()) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return undo(SyncError::io("failed to clean project folder: " + os_error(errno)));
    }
    checkpoint(env, "out:" + std::to_string(i));
  }

  journal.new_entries.assign(incoming.begin(), incoming.end());
  journal.phase = "moving-in";
  if (Status written = write_journal(root_fd, journal); !written.ok()) {
    return undo(SyncError::io("failed to move downloaded files in: " + written.error()));
  }
  for (std::size_t i = 0; i < journal.new_entries.size(); ++i) {
    const std::string& name = journal.new_entries[i];
    if (rename_no_replace_at(staged.get(), name.c_str(), root_fd, name.c_str()) != 0) {
      return undo(SyncError::io("failed to move downloaded files in: " + os_error(errno)));
    }
    checkpoint(env, "in:" + std::to_string(i));
  }

  link.content_digest = digest;
  Result<std::string> link_text = sync_meta_text(link);
  if (!link_text.ok()) return undo(SyncError::io("failed to encode sync metadata: " + link_text.error()));
  journal.phase = "linking";
  journal.link = *link_text;
  if (Status written = write_journal(root_fd, journal); !written.ok()) {
    return undo(SyncError::io("failed to write sync metadata: " + written.error()));
  }
  if (Status written = write_sync_meta_at(root_fd, link); !written.ok()) return undo(written.error_value());
  checkpoint(env, "linked");
  roll_forward(root_fd, journal);
  return *count;
}

}  // namespace

Result<DownloadResult> redownload_project(const SyncEnv& env, std::string_view server_url,
                                              std::string_view api_key, std::string_view project_id_arg,
                                              const std::string& project_root) {
  Result<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error_value();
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
  LUMORA_TRY(settle_folder(root));

  Result<HttpClient> client = HttpClient::create(env.client, env.cancel);
  if (!client.ok()) return client.error_value();
  Result<FetchedZip> fetched = fetch_project_zip(env, *client, base, *key, project_id);
  if (!fetched.ok()) return fetched.error_value();
  RemoveFile archive(fetched->archive);

  if (is_cancelled(env.cancel)) return SyncError::cancelled();
  SyncMeta link{base, project_id, fetched->project_name, fetched->last_modified, static_cast<std::uint64_t>(now_ms()),
                std::nullopt};
  Result<std::uint32_t> count = replace_content(env, root, fetched->archive, link);
  if (!count.ok()) return count.error_value();
  archive.now();
  emit_progress(env.emit, "done", *count, *count);
  return DownloadResult{project_root, fetched->project_name, fetched->last_modified, *count};
}

namespace {

// Opening a project settles what a crash left. A folder without a journal is
// not touched (its .lumora is not even made). Reading the link passes over a
// folder a sync operation is working on right now; asking for the warnings
// waits for it, so a journal being set aside meanwhile is never missed.
void settle_if_journal(const std::string& project_root, bool wait) {
  const fs::path journal = fs::path(project_root) / kStateFolder / kJournalFile;
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0) return;
  std::optional<FolderLock> lock = wait ? FolderLock::wait(project_root) : FolderLock::try_take(project_root);
  if (lock) (void)settle_folder(project_root);
}

}  // namespace

std::optional<SyncMeta> sync_meta(const std::string& project_root) {
  settle_if_journal(project_root, false);
  return read_sync_meta(project_root);
}

std::vector<std::string> sync_warnings(const std::string& project_root) {
  settle_if_journal(project_root, true);
  return set_aside_journals(project_root);
}

Result<fs::path> kept_copies_folder(const std::string& project_root, std::string_view which) {
  if (which != "replaced" && which != "conflicts") {
    return SyncError::invalid_response("kept copies are \"replaced\" or \"conflicts\"");
  }
  const std::string_view folder = which == "replaced" ? kReplacedSets : kConflictSets;
  Result<Fd> top = open_project_root(project_root);
  if (!top.ok()) return SyncError::io(std::string(kFolderNotFound) + project_root);
  const std::string relative = std::string(kStateFolder) + "/" + std::string(folder);
  // Beneath the project and never through a link: the file manager is not
  // sent to a folder elsewhere that a received project points at.
  projects::Opened opened = projects::open_folder_beneath(top->get(), relative, false);
  if (!opened.ok()) return SyncError::io(std::string(kNoKeptCopies));
  return fs::path(project_root) / relative;
}

std::optional<bool> local_changes(const std::string& project_root) {
  const std::optional<SyncMeta> link = read_sync_meta(project_root);
  if (!link || !link->content_digest) return std::nullopt;
  const std::optional<std::string> now = content_digest(project_root);
  if (!now) return std::nullopt;
  return *now != *link->content_digest;
}

Result<bool> unlink_project(const std::string& project_root) {
  std::error_code ec;
  if (!fs::is_directory(project_root, ec)) return SyncError::io(std::string(kFolderNotFound) + project_root);
  const fs::path root(project_root);
  std::optional<FolderLock> lock = FolderLock::wait(root);
  if (lock) LUMORA_TRY(settle_folder(root));
  struct stat st {};
  if (::stat((root / kLinkFile).c_str(), &st) != 0) return false;
  if (::unlink((root / kLinkFile).c_str()) != 0) {
    return SyncError::io("failed to remove " + std::string(kLinkFile) + ": " + os_error(errno));
  }
  return true;
}

}  // namespace lumora::sync
