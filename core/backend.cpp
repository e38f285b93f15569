#include "core/backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/backend_inner.h"
#include "core/base/os_error.h"
#include "core/process/process.h"
#include "core/runtime/worker_pool.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Folders are created with their parents and mode 0777 (before the umask).
Status create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  return {};
}

// Two backends on one folder would both accept writes with the same
// expected revision and both rewrite the registry, losing acknowledged work.
// The lock is tied to the open file: it goes with the process, however that
// ends.
Result<Fd> lock_data_folder(const fs::path& dir) {
  const fs::path file = dir / kDataFolderLockFile;
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return os_failure(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) return os_failure(EINVAL);
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return fail(ErrorCode::locked, std::string(kDataFolderInUse) + path_text_lossy(dir));
    return os_failure(errno);
  }
  return fd;
}

}  // namespace

runtime::WorkerPool& task_pool() {
  static auto* pool = new runtime::WorkerPool(4);
  return *pool;
}

Inner& backend_inner(const Backend& backend) { return *backend.inner_; }

Result<Backend> Backend::open(BackendConfig config, EventSink events) {
  for (const fs::path* p : {&config.data_dir, &config.home_dir, &config.temp_dir})
    if (!p->is_absolute()) return fail(ErrorCode::invalid_argument, std::string(kPathsMustBeAbsolute));
  LUMORA_TRY(create_dir_all(config.data_dir));
  LUMORA_TRY(create_dir_all(config.temp_dir));

  LUMORA_ASSIGN_OR_RETURN(auto lock, lock_data_folder(config.data_dir));
  // Whatever a killed predecessor on this folder left running ends now,
  // before anything of ours starts; our own children are recorded there.
  const fs::path children = config.data_dir / kChildrenRecordFolder;
  process::end_recorded_children(children);
  process::record_children_in(children);

  auto inner = std::make_shared<Inner>();
  inner->data_folder_lock = std::move(lock);
  inner->config = std::move(config);
  inner->events = std::move(events);
  return Backend(std::move(inner));
}

Result<OperationGuard> Backend::enter() const {
  auto lifecycle = inner_->lifecycle.lock();
  if (!lifecycle.ok()) return fail(ErrorCode::locked, lifecycle.error());
  if ((*lifecycle)->shutting_down) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  ++(*lifecycle)->active;
  return OperationGuard(*this);
}

OperationGuard::~OperationGuard() {
  if (!armed_) return;
  Inner& inner = backend_inner(backend_);
  bool idle = false;
  {
    auto lifecycle = inner.lifecycle.lock_ignoring_poison();
    idle = --lifecycle->active == 0;
  }
  if (idle) inner.idle.notify_one();
}

Status Backend::prepare_directory(const fs::path& dir, const fs::path& root) const {
  Status created = create_dir_all(dir);
  if (created.ok()) return created;
  // Without a host there is nobody to repair the folder: the creation's own
  // error says why it failed.
  DirectoryPreparer preparer = hook<DirectoryPreparer>();
  if (!preparer.prepare) return fail(created.error());
  return preparer.prepare(dir, root);
}

void Backend::shutdown() const {
  std::lock_guard shutdown_lock(inner_->shutdown_lock);
  {
    auto lifecycle = inner_->lifecycle.lock_ignoring_poison();
    if (lifecycle->shut_down) return;
    lifecycle->shutting_down = true;
  }
  inner_->shutdown_signal.raise();
  for (;;) {
    {
      auto lifecycle = inner_->lifecycle.lock_ignoring_poison();
      if (lifecycle->active == 0) break;
    }
    // A stored wake-up from an earlier transition to zero only causes one more check.
    inner_->idle.wait();
  }
  std::vector<std::pair<std::string, ShutdownStep>> steps;
  {
    std::lock_guard lock(inner_->installed_mutex);
    steps = inner_->shutdown_steps;
  }
  // Shutdown never fails: a step that throws is skipped and the rest still run.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    try {
      step->second(*this);
    } catch (...) {
    }
  }
  inner_->lifecycle.lock_ignoring_poison()->shut_down = true;
  // Nothing of ours runs any more: the folder is free for the next backend.
  const fs::path children = inner_->config.data_dir / kChildrenRecordFolder;
  if (process::children_record_folder() == children) process::record_children_in({});
  inner_->data_folder_lock.reset();
}

const BackendConfig& Backend::config() const { return inner_->config; }
const EventSink& Backend::events() const { return inner_->events; }
const runtime::ShutdownSignal& Backend::shutdown_signal() const { return inner_->shutdown_signal; }
Lifecycle Backend::lifecycle() const { return *inner_->lifecycle.lock_ignoring_poison(); }
runtime::FifoLock& Backend::service_lock() const { return inner_->service_lock; }
runtime::PoisonMutex<>& Backend::registry_lock() const { return inner_->projects; }

void* Backend::get_state(std::type_index type) const {
  std::lock_guard lock(inner_->installed_mutex);
  auto it = inner_->states.find(type);
  return it == inner_->states.end() ? nullptr : it->second.get();
}

void* Backend::put_state(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const {
  std::lock_guard lock(inner_->installed_mutex);
  auto& slot = inner_->states[type];
  if (!slot) slot = make();
  return slot.get();
}

void Backend::add_shutdown_step(std::string name, ShutdownStep step) const {
  std::lock_guard lock(inner_->installed_mutex);
  for (auto& [existing, body] : inner_->shutdown_steps) {
    if (existing == name) {
      body = std::move(step);
      return;
    }
  }
  inner_->shutdown_steps.emplace_back(std::move(name), std::move(step));
}

}  // namespace lumora
