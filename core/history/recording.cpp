#include "core/history/recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include "core/base/files.h"
#include "core/base/posix.h"
#include "core/history/capture.h"
#include "core/history/project_files.h"
#include "core/history/crash.h"
#include "core/history/stat_cache.h"
#include "core/projects/paths.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

std::string os_text(int code) { return std::strerror(code); }

std::optional<std::string> head_hex(git_repository* repo) {
  Commit commit = head(repo);
  if (!commit) return std::nullopt;
  return oid_hex(*git_commit_id(commit.get()));
}

bool carries_trailer(const git_commit* commit, std::string_view id) {
  return commit && has_line(commit_message_text(commit), trailer(id));
}

// Flushes a folder so that a rename inside it survives a power cut.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync_retrying(fd);
  ::close(fd);
}

// The lock file's content, or nothing when it cannot be read or is no
// regular file (a pipe put there must not stall the history).
std::optional<std::string> lock_content(const fs::path& lock) {
  struct stat st;
  if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_state_file(lock);
  if (!text.ok() || !*text) return std::nullopt;
  return std::move(**text);
}

// Whether a process of ours is inside a transaction with this lock file now:
// the transaction holds an advisory lock on it for as long as it runs, and
// the kernel drops that lock when its process dies.
bool lock_in_use(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

bool own_lock(const fs::path& lock, std::string_view id) {
  auto content = lock_content(lock);
  return content && *content == std::string(kLockContentPrefix) + std::string(id);
}

// The index as this process last put it in place, by its path: while the
// file there is that very file (Git replaces the index by renaming a new one
// over it, so any write gives another inode) and HEAD is still the commit
// recorded with it, it holds HEAD's tree with nothing staged, and reading and
// comparing all of a large index again can be spared.
struct PlacedIndex {
  StatData status;
  git_oid head;
};
std::mutex placed_lock;
std::map<std::string, PlacedIndex, std::less<>> placed;

std::optional<StatData> file_status(const fs::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stat_data(st);
}

void remember_placed(const fs::path& index, const git_oid& head) {
  const auto status = file_status(index);
  std::lock_guard hold(placed_lock);
  if (status)
    placed.insert_or_assign(index.native(), PlacedIndex{*status, head});
  else
    placed.erase(index.native());
}

bool still_placed(const fs::path& index, const git_oid& head) {
  const auto status = file_status(index);
  std::lock_guard hold(placed_lock);
  const auto found = placed.find(index.native());
  return status && found != placed.end() && found->second.status == *status && git_oid_equal(&found->second.head, &head);
}

Result<fs::path> index_file(git_repository* repo) {
  git_buf path = GIT_BUF_INIT;
  if (git_repository_item_path(&path, repo, GIT_REPOSITORY_ITEM_INDEX) != 0) return fail(git_error_text());
  fs::path out = path.ptr ? path.ptr : "";
  git_buf_dispose(&path);
  if (out.empty()) return fail(std::string(kMissingIndexPath));
  return out;
}

// Owns Git's index.lock for one recording step and deletes it at the end,
// whatever the outcome.
class IndexLock {
 public:
  IndexLock(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  fs::path path_;
  int fd_;
};

// The new objects of one commit, held in memory until they reach the
// object database together as one pack: one flush for all of them, where
// loose objects take one each.
struct ObjectBatch {
  Odb odb;
  git_odb_backend* memory = nullptr;  // owned by `odb` once added
};

// Above the object database's own backends, so that every write lands here.
constexpr int kBatchPriority = 999;

Result<ObjectBatch> batch_objects(git_repository* repo) {
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo) != 0) return fail(git_error_text());
  ObjectBatch batch{Odb(raw)};
  if (git_mempack_new(&batch.memory) != 0) return fail(git_error_text());
  if (git_odb_add_backend(batch.odb.get(), batch.memory, kBatchPriority) != 0) {
    batch.memory->free(batch.memory);
    return fail(git_error_text());
  }
  return batch;
}

// The objects a commit adds: the commit, the blobs written for it and its
// trees (all of them: a few small objects, and no new one can be missed).
// Unchanged blobs are already in the repository and stay out of the pack.
struct NewObjects {
  git_oid commit;
  const git_tree* tree = nullptr;
  std::vector<git_oid> blobs;
};

int insert_subtree(const char*, const git_tree_entry* entry, void* builder) {
  if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) return 0;
  return git_packbuilder_insert(static_cast<git_packbuilder*>(builder), git_tree_entry_id(entry), nullptr);
}

// Writes the new objects as one pack with its index, both flushed before
// this returns (the library flushes what it writes into the repository).
Status store(git_repository* repo, const ObjectBatch& batch, const NewObjects& objects) {
  git_packbuilder* raw = nullptr;
  if (git_packbuilder_new(&raw, repo) != 0) return fail(git_error_text());
  std::unique_ptr<git_packbuilder, void (*)(git_packbuilder*)> builder(raw, git_packbuilder_free);
  int rc = git_packbuilder_insert(builder.get(), &objects.commit, nullptr);
  if (rc == 0) rc = git_packbuilder_insert(builder.get(), git_tree_id(objects.tree), nullptr);
  if (rc == 0) rc = git_tree_walk(objects.tree, GIT_TREEWALK_PRE, insert_subtree, builder.get());
  for (const git_oid& blob : objects.blobs)
    if (rc == 0) rc = git_packbuilder_insert(builder.get(), &blob, nullptr);
  git_buf pack = GIT_BUF_INIT;
  if (rc == 0) rc = git_packbuilder_write_buf(&pack, builder.get());
  git_odb_writepack* writer = nullptr;
  if (rc == 0) rc = git_odb_write_pack(&writer, batch.odb.get(), nullptr, nullptr);
  if (rc == 0) {
    git_indexer_progress progress{};
    rc = writer->append(writer, pack.ptr, pack.size, &progress);
    if (rc == 0) rc = writer->commit(writer, &progress);
  }
  std::string text = rc == 0 ? std::string() : git_error_text();
  if (writer) writer->free(writer);
  git_buf_dispose(&pack);
  if (rc != 0) return fail(std::move(text));
  return {};
}

// From this many written files on, a commit's objects go into one pack.
constexpr std::size_t kPackFrom = 16;

std::size_t written_files(const Operation& op) {
  return static_cast<std::size_t>(
      std::count_if(op.patch.begin(), op.patch.end(), [](const auto& entry) { return entry.second.has_value(); }));
}

struct Step {
  enum class Kind { failed, settled, committed } kind;
  std::string error;
  SnapshotInfo version;
};

Step failed(std::string text) { return Step{Step::Kind::failed, std::move(text), {}}; }
Step settled() { return Step{Step::Kind::settled, {}, {}}; }

Step record_step(const Location& location, const Operation& op) {
  auto opened = open_repo(location);
  if (!opened.ok()) return failed(opened.error());
  git_repository* repo = opened->get();
  Commit parent = head(repo);

  if (carries_trailer(parent.get(), op.id)) {
    auto recovered = recover_index(repo, op);
    return recovered.ok() ? settled() : failed(recovered.error());
  }
  if (auto checked = safe(repo); !checked.ok()) return failed(checked.error());
  auto current_branch = branch(repo);
  if (!current_branch.ok()) return failed(current_branch.error());
  const std::optional<std::string> parent_hex =
      parent ? std::optional<std::string>(oid_hex(*git_commit_id(parent.get()))) : std::nullopt;
  if (*current_branch != op.branch || parent_hex != op.head) return failed(std::string(kHeadMoved));

  auto paths = transaction_paths(repo, op.id);
  if (!paths.ok()) return failed(paths.error());
  int fd = ::open(paths->lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && own_lock(paths->lock, op.id) && !lock_in_use(paths->lock)) {
    // Our own lock, left by a recording of this very operation that crashed:
    // clean up after it instead of blocking the user's Git until a retry.
    if (auto recovered = recover_index(repo, op); !recovered.ok()) return failed(recovered.error());
    fd = ::open(paths->lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return failed(std::string(kIndexBusy) + os_text(errno));
  IndexLock lock(paths->lock, fd);
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  const std::string content = std::string(kLockContentPrefix) + op.id;
  if (int code = write_all(fd, content)) return failed(os_text(code));
  crash_point("index-locked");

  // The new index is built in the staging file's index (written only once
  // the commit exists): the parent's tree with the patch applied holds the
  // new tree's entries, so that tree is not read a second time.
  git_index* raw_index = nullptr;
  if (git_index_open(&raw_index, paths->staging.c_str()) != 0) return failed(git_error_text());
  Index index(raw_index);
  if (parent) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, parent.get()) != 0) return failed(git_error_text());
    Tree tree(raw_tree);
    if (git_index_read_tree(index.get(), tree.get()) != 0) return failed(git_error_text());
  } else if (git_index_clear(index.get()) != 0) {
    return failed(git_error_text());
  }

  // A commit of many files packs its objects; a small one (most checkpoints)
  // stays loose, so that a long history does not pile up one pack per version.
  std::optional<ObjectBatch> batch;
  if (written_files(op) >= kPackFrom) {
    auto made = batch_objects(repo);
    if (!made.ok()) return failed(made.error());
    batch = std::move(made).value();
  }
  auto document = prefix(repo, location.root);
  RuleFiles rules(repo);
  const DiskModes modes(repo, location.root);
  std::vector<std::string> changed;
  NewObjects objects;
  for (const auto& [path, value] : op.patch) {
    if (internal(path)) continue;
    if (!document.ok()) return failed(document.error());
    auto rp = join_prefix(*document, path);
    if (!rp.ok()) return failed(rp.error());
    const git_index_entry* existing = git_index_get_bypath(index.get(), rp->c_str(), 0);
    if (!existing) {
      if (generated(location.root, path)) continue;
      auto ignored = rules.ignored(*rp);
      if (!ignored.ok()) return failed(ignored.error());
      if (*ignored) continue;
    }
    if (value) {
      git_oid blob;
      if (git_blob_create_from_buffer(&blob, repo, value->data(), value->size()) != 0) return failed(git_error_text());
      // The executable bit of the file as it is now, as `git add` records
      // it; without one to read, the recorded mode stays.
      const std::uint32_t mode = modes.mode(path).value_or(
          existing ? static_cast<git_filemode_t>(existing->mode) : GIT_FILEMODE_BLOB);
      if (existing && git_oid_equal(&existing->id, &blob) && existing->mode == mode) continue;
      std::string entry_path = utf8_lossy(*rp);
      std::replace(entry_path.begin(), entry_path.end(), '\\', '/');
      git_index_entry entry{};
      entry.path = entry_path.c_str();
      entry.mode = mode;
      entry.id = blob;
      entry.file_size = static_cast<std::uint32_t>(value->size());
      if (git_index_add(index.get(), &entry) != 0) return failed(git_error_text());
      objects.blobs.push_back(blob);
    } else {
      if (!existing) continue;
      if (git_index_remove_bypath(index.get(), rp->c_str()) != 0) return failed(git_error_text());
    }
    changed.push_back(path);
  }
  if (changed.empty()) return settled();

  git_oid tree_id;
  if (git_index_write_tree_to(&tree_id, index.get(), repo) != 0) return failed(git_error_text());
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree_id) != 0) return failed(git_error_text());
  Tree tree(raw_tree);
  auto signature = commit_signature(repo);
  if (!signature.ok()) return failed(signature.error());
  const std::string message = op.message + "\n\n" + trailer(op.id);
  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, nullptr, signature->get(), signature->get(), nullptr, message.c_str(),
                        tree.get(), parent ? 1 : 0, parents) != 0)
    return failed(git_error_text());
  objects.commit = commit_id;
  objects.tree = tree.get();
  if (batch) {
    if (auto stored = store(repo, *batch, objects); !stored.ok()) return failed(stored.error());
  }
  crash_point("commit-created");

  if (git_index_write(index.get()) != 0) return failed(git_error_text());
  crash_point("staging-written");

  auto again = branch(repo);
  if (!again.ok()) return failed(again.error());
  if (*again != op.branch) {
    ::unlink(paths->staging.c_str());
    return failed(std::string(kBranchChanged));
  }
  git_reference* raw_ref = nullptr;
  const int moved = parent ? git_reference_create_matching(&raw_ref, repo, op.branch.c_str(), &commit_id, 1,
                                                           git_commit_id(parent.get()), op.message.c_str())
                           : git_reference_create(&raw_ref, repo, op.branch.c_str(), &commit_id, 0,
                                                  op.message.c_str());
  if (moved != 0) {
    std::string text = git_error_text();
    ::unlink(paths->staging.c_str());
    return failed(std::move(text));
  }
  git_reference_free(raw_ref);
  crash_point("branch-moved");

  if (::rename(paths->staging.c_str(), paths->index.c_str()) != 0) return failed(os_text(errno));
  sync_folder(paths->index.parent_path());
  remember_placed(paths->index, commit_id);
  crash_point("index-replaced");

  SnapshotInfo version;
  version.id = oid_hex(commit_id);
  version.message = message;
  version.timestamp = static_cast<std::int64_t>(signature->get()->when.time);
  version.changed_files = std::move(changed);
  return Step{Step::Kind::committed, {}, std::move(version)};
}

}  // namespace

Json snapshot_info_json(const SnapshotInfo& info) {
  Json out = Json::object();
  out["id"] = info.id;
  out["message"] = info.message;
  out["timestamp"] = info.timestamp;
  out["labels"] = info.labels;
  out["changed_files"] = info.changed_files;
  return out;
}

std::string trailer(std::string_view id) { return std::string(kTrailerPrefix) + std::string(id); }

Result<TransactionPaths> transaction_paths(git_repository* repo, std::string_view id) {
  // Named without loading the index, which a large one makes costly.
  LUMORA_ASSIGN_OR_RETURN(fs::path path, index_file(repo));
  TransactionPaths out;
  out.index = path;
  out.lock = fs::path(path).replace_extension("lock");
  out.staging = fs::path(path).replace_extension("lumora-" + projects::revision(id) + ".tmp");
  return out;
}

Status safe(git_repository* repo) {
  if (auto name = branch(repo); !name.ok()) return std::move(name).take_error();
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) return fail(std::string(kPausedOperation));
  if (Commit current = head(repo)) {
    if (auto path = index_file(repo); path.ok() && still_placed(*path, *git_commit_id(current.get()))) return {};
  }
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return fail(git_error_text());
  Index index(raw);
  // Read again only if the file changed since the repository loaded it: a
  // forced read parses and checksums all of a large index a second time.
  if (git_index_read(index.get(), 0) != 0) return fail(git_error_text());
  if (git_index_has_conflicts(index.get())) return fail(std::string(kPausedConflicts));
  Tree tree = head_tree(repo);
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_index(&raw_diff, repo, tree.get(), index.get(), nullptr) != 0) return fail(git_error_text());
  Diff diff(raw_diff);
  if (git_diff_num_deltas(diff.get()) > 0) return fail(std::string(kPausedStaged));
  return {};
}

Status recover_index(git_repository* repo, const Operation& op) {
  LUMORA_ASSIGN_OR_RETURN(auto paths, transaction_paths(repo, op.id));
  struct stat st;
  const bool present = ::lstat(paths.lock.c_str(), &st) == 0;
  const bool ours = present && own_lock(paths.lock, op.id);
  // A lock of ours that a live transaction still holds is as busy as Git's.
  if (present && (!ours || lock_in_use(paths.lock))) return fail(std::string(kForeignIndexLock));

  Commit current = head(repo);
  const bool staged = ::lstat(paths.staging.c_str(), &st) == 0;
  if (carries_trailer(current.get(), op.id) && staged) {
    // The branch moved but the index was not replaced: finish that, unless
    // someone changed the index since.
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) return fail(git_error_text());
    Index index(raw);
    if (git_index_read(index.get(), 1) != 0) return fail(git_error_text());
    Tree old_tree;
    git_oid old_id;
    if (op.head && git_oid_fromstrn(&old_id, op.head->data(), op.head->size()) == 0) {
      git_commit* raw_commit = nullptr;
      if (git_commit_lookup(&raw_commit, repo, &old_id) == 0) {
        Commit old_commit(raw_commit);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, old_commit.get()) == 0) old_tree.reset(raw_tree);
      }
    }
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_index(&raw_diff, repo, old_tree.get(), index.get(), nullptr) != 0)
      return fail(git_error_text());
    Diff diff(raw_diff);
    if (git_diff_num_deltas(diff.get()) > 0) return fail(std::string(kIndexChangedDuringRecovery));
    if (::rename(paths.staging.c_str(), paths.index.c_str()) != 0) return fail(os_text(errno));
    sync_folder(paths.index.parent_path());
  } else {
    const std::optional<std::string> current_hex =
        current ? std::optional<std::string>(oid_hex(*git_commit_id(current.get()))) : std::nullopt;
    if (current_hex == op.head && ::unlink(paths.staging.c_str()) != 0 && errno != ENOENT)
      return fail(os_text(errno));
  }
  if (ours && ::unlink(paths.lock.c_str()) != 0 && errno != ENOENT) return fail(os_text(errno));
  return {};
}

Recording drain(const Location& location, State& current) {
  std::optional<SnapshotInfo> last;
  while (!current.pending.empty()) {
    const Operation op = current.pending.front();
    Step step = record_step(location, op);
    if (step.kind == Step::Kind::failed) {
      current.warning = step.error;
      if (auto saved = save(location.root, current); !saved.ok()) return std::move(saved).take_error();
      return fail(std::move(step.error));
    }
    crash_point("step-finished");
    current.pending.erase(current.pending.begin());
    current.completed.push_back(op.id);
    if (current.completed.size() > kCompletedLimit)
      current.completed.erase(current.completed.begin(),
                              current.completed.begin() + static_cast<std::ptrdiff_t>(current.completed.size() - kCompletedLimit));
    LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
    if (!current.pending.empty()) current.pending.front().head = head_hex(repo.get());
    current.warning.reset();
    if (auto saved = save(location.root, current); !saved.ok()) return std::move(saved).take_error();
    crash_point("completed-saved");
    if (step.kind == Step::Kind::committed) last = std::move(step.version);
  }
  return last;
}

Recording record_locked(const Location& location, std::string id, std::string message, Patch patch) {
  LUMORA_ASSIGN_OR_RETURN(auto current, state(location.root));
  if (std::find(current.completed.begin(), current.completed.end(), id) != current.completed.end())
    return std::optional<SnapshotInfo>();
  const bool queued = std::any_of(current.pending.begin(), current.pending.end(),
                                  [&](const Operation& op) { return op.id == id; });
  if (!queued) {
    LUMORA_ASSIGN_OR_RETURN(auto repo, open_repo(location));
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo.get(), "HEAD") != 0) return fail(git_error_text());
    Reference head_ref(raw);
    const char* name = git_reference_symbolic_target(head_ref.get());
    Operation op;
    op.id = std::move(id);
    op.branch = name ? name : "HEAD";
    op.head = head_hex(repo.get());
    op.message = std::move(message);
    op.patch = std::move(patch);
    current.pending.push_back(std::move(op));
    if (auto saved = save(location.root, current); !saved.ok()) return std::move(saved).take_error();
    crash_point("queued");
  }
  return drain(location, current);
}

}  // namespace lumora::history
