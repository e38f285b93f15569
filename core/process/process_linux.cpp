#include "core/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>

#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/process/children_record.h"
#include "core/runtime/shutdown_signal.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434  // the same number on every architecture
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace lumora::process {

namespace detail {

struct ChildState {
  std::mutex mutex;
  bool reaped = false;
  std::optional<int> raw_status;  // as waitpid reports it; empty when someone else reaped it
  std::string record;             // the group's record file, removed once reaped
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Search path for an environment that has no PATH, as execvp uses.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";
// How long the pipes may stay open after the child exited and its group was
// killed: only a descendant that left the group can still hold them.
constexpr auto kPipeGrace = std::chrono::milliseconds(200);
// Bytes read from one stream before the loop looks at the others again.
constexpr std::size_t kReadBudget = 1u << 20;
// Without pidfd support the loop looks for the child's exit this often.
constexpr int kExitPollMs = 10;

// Blocks SIGPIPE on this thread while we write to a child's stdin, and
// swallows one that the writes raised, so a child that closes its stdin
// gives EPIPE instead of killing the whole application.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// Everything the child needs, prepared before it starts: until exec it runs
// in our memory beside our other threads and may only make
// async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::vector<char*> argv;
  std::vector<char*> envp_storage;
  char* const* envp = nullptr;
  std::string cwd;
  bool has_cwd = false;
  int nice = 0;
  int max_fd = 0;
  pid_t parent = 0;  // our process id, for the child to check after arming its death signal
};

std::string_view path_of(const std::optional<std::vector<std::string>>& env) {
  if (env) {
    for (const auto& entry : *env) {
      if (entry.rfind("PATH=", 0) == 0) return std::string_view(entry).substr(5);
    }
    return kDefaultPath;
  }
  const char* ours = std::getenv("PATH");
  return ours ? std::string_view(ours) : kDefaultPath;
}

Result<ExecPlan> plan_exec(const std::vector<std::string>& argv,
                           const std::optional<std::vector<std::string>>& env,
                           const std::optional<std::filesystem::path>& cwd, int nice) {
  if (argv.empty()) return os_failure(EINVAL);
  ExecPlan plan;
  const std::string& program = argv.front();
  if (program.empty()) return os_failure(ENOENT);
  if (program.find('/') != std::string::npos) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(program, error);
    if (error) return fail(os_error(error.value()));
    plan.path = absolute.string();
  } else {
    auto found = find_in_path(program, path_of(env));
    if (!found) return os_failure(ENOENT);
    plan.path = found->string();
  }
  for (const auto& arg : argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  if (env) {
    for (const auto& entry : *env) plan.envp_storage.push_back(const_cast<char*>(entry.c_str()));
    plan.envp_storage.push_back(nullptr);
    plan.envp = plan.envp_storage.data();
  } else {
    plan.envp = environ;
  }
  if (cwd) {
    plan.cwd = cwd->string();
    plan.has_cwd = true;
  }
  plan.nice = nice;
  plan.parent = ::getpid();
  rlimit limit{};
  plan.max_fd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 16))
                    : 1 << 16;
  return plan;
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void child_fail(int report, int error) {
  ssize_t written;
  do {
    written = ::write(report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

// The child before exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan, int in_fd, int out_fd, int err_fd, int report) {
  // Its own group, so that one kill reaches every descendant that stays in it.
  setpgid(0, 0);
  // Dies with us, even when we are killed with SIGKILL. A parent that died
  // before the signal was armed shows as another parent process now.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent) _exit(127);
  // Handlers are reset by exec, but ignored signals would stay ignored.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &default_action, nullptr);
  }
  // Lift every descriptor we still need above 2 before dup2 overwrites 0..2.
  if (report < 3) {
    const int moved = fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) _exit(127);
    report = moved;
  }
  int sources[3] = {in_fd, out_fd, err_fd};
  for (int& fd : sources) {
    if (fd < 3) {
      fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) child_fail(report, errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (dup2(sources[target], target) < 0) child_fail(report, errno);
  }
  // Descriptors opened elsewhere without CLOEXEC must not leak into the child.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) {
      if (fd != report) close(fd);
    }
  }
  if (plan.has_cwd && chdir(plan.cwd.c_str()) != 0) child_fail(report, errno);
  if (plan.nice != 0) {
    // Best effort: lowering always succeeds, raising needs privileges.
    const int niceness = ::nice(plan.nice);
    (void)niceness;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path.c_str(), plan.argv.data(), plan.envp);
  child_fail(report, errno);
}

// What the child gets from clone(): it runs on its own stack in our memory.
struct ChildStart {
  const ExecPlan* plan;
  int in_fd;
  int out_fd;
  int err_fd;
  int report;
};

[[maybe_unused]] int child_entry(void* arg) {
  const auto* start = static_cast<const ChildStart*>(arg);
  exec_child(*start->plan, start->in_fd, start->out_fd, start->err_fd, start->report);
}

// Room for exec_child's few frames; a child uses it only until exec.
constexpr std::size_t kChildStackBytes = 256 * 1024;

// Starts the child as posix_spawn does: in our memory, with the calling
// thread suspended until the child has called exec or ended. fork() would
// copy the page tables of the whole process (WebKit's included) and make
// every other thread fault on its next write: tens of milliseconds of the
// window's main thread per child. `stack` is the child's, unused otherwise.
pid_t start_child(void* stack, const ExecPlan& plan, int in_fd, int out_fd, int err_fd, int report) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime takes a child in our memory for one of our
  // threads and corrupts that thread's state: the checked build forks.
  (void)stack;
  const pid_t pid = fork();
  if (pid == 0) exec_child(plan, in_fd, out_fd, err_fd, report);
  return pid;
#else
  ChildStart start{&plan, in_fd, out_fd, err_fd, report};
  return clone(&child_entry, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#endif
}

// The one thread that forks. The parent-death signal fires when the thread
// that forked ends, not the process: forking on a pool thread that ends
// after its idle time would kill a long-lived child (the agent) with it.
// This thread lives as long as the process and only forks; it keeps every
// signal blocked.
class Forker {
 public:
  // Runs `fork_once` on the forking thread and returns what it returned.
  pid_t run(const std::function<pid_t(void* child_stack)>& fork_once, int& error) {
    Job job{&fork_once};
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    ready_.notify_one();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job.done; });
    error = job.error;
    return job.pid;
  }

  // The forking thread of this process. A child made by fork() without exec
  // (tests do that) has none of its parent's threads and gets its own.
  static Forker& instance() {
    Forker* current = current_.load(std::memory_order_acquire);
    if (current && current->owner_ == ::getpid()) return *current;
    auto* fresh = new Forker();  // never destroyed: exit must not wait for it
    if (current_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
      fresh->thread_.detach();
      return *fresh;
    }
    // Another thread installed its own first: this one has taken no job.
    // Its thread is still joinable (only the winner's is detached).
    fresh->stop();
    fresh->thread_.join();
    delete fresh;
    return *current;
  }

 private:
  struct Job {
    const std::function<pid_t(void* child_stack)>* body;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Forker() : owner_(::getpid()) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // The thread starts with every signal blocked and keeps them so.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { loop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to do
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      if (!child_stack_) {
        // One stack for every child: the next starts only once the last has called exec.
        void* stack =
            mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack != MAP_FAILED) child_stack_ = stack;
      }
      errno = ENOMEM;
      job->pid = child_stack_ ? (*job->body)(child_stack_) : -1;
      job->error = errno;
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  bool stopping_ = false;
  std::thread thread_;
  void* child_stack_ = nullptr;  // the forking thread's alone
  static std::atomic<Forker*> current_;
};

std::atomic<Forker*> Forker::current_{nullptr};

// Starts the child with the given ends as its 0/1/2; fails with the errno
// text of clone, of the child's set-up or of exec.
// `record` gets the child's record file (see record_children_in), written as
// soon as the child has called exec: it names the child's group, which holds
// whatever the program starts.
Result<pid_t> launch(const ExecPlan& plan, int in_fd, int out_fd, int err_fd, std::string& record) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return os_failure(errno);
  int fork_error = 0;
  const pid_t pid = Forker::instance().run(
      [&](void* child_stack) -> pid_t {
        // All signals blocked across the clone (the forking thread keeps
        // them so) so that no handler of ours runs in the child before it
        // has reset the dispositions.
        const pid_t forked = start_child(child_stack, plan, in_fd, out_fd, err_fd, report[1]);
        if (forked > 0) {
          // A child in our memory has made its group before this thread
          // resumes; a forked one (the sanitizer build) may not have yet,
          // and a kill we send right away must already reach the group.
          setpgid(forked, forked);
          record = detail::record_child(forked);
          errno = 0;
        }
        return forked;
      },
      fork_error);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return os_failure(fork_error);
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    detail::forget_child(record);
    return os_failure(child_error);
  }
  return pid;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reaps the child (once; later calls return the stored status). Waits for
// its exit without reaping first, so that the zombie still holds the group
// id while the rest of the group is killed.
std::optional<int> reap(Child& child) {
  if (!child.state || child.pid <= 0) return std::nullopt;
  detail::ChildState& state = *child.state;
  {
    std::lock_guard lock(state.mutex);
    if (state.reaped) return state.raw_status;
  }
  siginfo_t info{};
  int waited;
  do {
    waited = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  std::lock_guard lock(state.mutex);
  if (state.reaped) return state.raw_status;
  state.reaped = true;
  if (waited < 0) {
    detail::forget_child(state.record);
    return std::nullopt;  // reaped behind our back: the group id is no longer ours
  }
  ::kill(-child.pgid, SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == child.pid) state.raw_status = status;
  detail::forget_child(state.record);
  return state.raw_status;
}

bool exited_unreaped(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    return errno != EINTR;  // ECHILD: gone already
  }
  return info.si_pid == pid;
}

// One captured stream: keeps up to `cap` bytes and splits lines for the callback.
struct Capture {
  UniqueFd fd;
  std::string* text;
  bool* truncated;
  std::size_t cap;
  const std::function<void(std::string_view)>* on_line;
  std::string line;

  void take(const char* data, std::size_t size) {
    const std::size_t room = cap - std::min(cap, text->size());
    text->append(data, std::min(room, size));
    if (size > room) *truncated = true;
    if (!*on_line) return;
    std::string_view rest(data, size);
    for (auto newline = rest.find('\n'); newline != std::string_view::npos;
         newline = rest.find('\n')) {
      if (line.empty()) {
        (*on_line)(rest.substr(0, newline));
      } else {
        line.append(rest.substr(0, newline));
        (*on_line)(line);
        line.clear();
      }
      rest.remove_prefix(newline + 1);
    }
    line.append(rest);
    // A stream without newlines must not grow the pending line without bound.
    while (cap > 0 && line.size() > cap) {
      (*on_line)(std::string_view(line).substr(0, cap));
      line.erase(0, cap);
    }
  }

  // Reads what is there without blocking, up to `budget` bytes; closes the
  // descriptor at the end of the stream.
  void drain(std::size_t budget) {
    char buffer[64 * 1024];
    while (fd && budget > 0) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        take(buffer, static_cast<std::size_t>(got));
        budget -= std::min(budget, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        fd.reset();  // end of stream, or a read error that ends it all the same
      }
    }
  }

  void finish() {
    if (!line.empty() && *on_line) (*on_line)(line);
    line.clear();
  }
};

int poll_timeout_ms(std::optional<Clock::time_point> until, bool exit_polling) {
  int timeout = -1;
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }
  if (exit_polling) timeout = timeout < 0 ? kExitPollMs : std::min(timeout, kExitPollMs);
  return timeout;
}

void fill_status(RunOutput& output, std::optional<int> raw_status) {
  if (!raw_status) return;
  if (WIFEXITED(*raw_status)) output.exit_code = WEXITSTATUS(*raw_status);
  if (WIFSIGNALED(*raw_status)) output.signal = WTERMSIG(*raw_status);
}

}  // namespace

Child::Child() = default;

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      pgid(std::exchange(other.pgid, -1)),
      stdin_fd(std::move(other.stdin_fd)),
      stdout_fd(std::move(other.stdout_fd)),
      stderr_fd(std::move(other.stderr_fd)),
      state(std::move(other.state)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child previous(std::move(*this));  // killed and reaped when it goes
    pid = std::exchange(other.pid, -1);
    pgid = std::exchange(other.pgid, -1);
    stdin_fd = std::move(other.stdin_fd);
    stdout_fd = std::move(other.stdout_fd);
    stderr_fd = std::move(other.stderr_fd);
    state = std::move(other.state);
  }
  return *this;
}

Child::~Child() {
  if (!state || pid <= 0) return;
  stdin_fd.reset();
  stdout_fd.reset();
  stderr_fd.reset();
  kill_group(*this);
  reap(*this);
}

void kill_group(Child& child) {
  if (!child.state || child.pgid <= 0) return;
  std::lock_guard lock(child.state->mutex);
  if (!child.state->reaped) ::kill(-child.pgid, SIGKILL);
}

int wait(Child& child) {
  const auto raw = reap(child);
  if (!raw) return -1;
  if (WIFEXITED(*raw)) return WEXITSTATUS(*raw);
  if (WIFSIGNALED(*raw)) return -WTERMSIG(*raw);
  return -1;
}

Result<Child> spawn(const SpawnOptions& options) {
  auto plan = plan_exec(options.argv, options.env, options.cwd, options.nice);
  if (!plan) return std::move(plan).take_error();
  auto in = make_pipe();
  if (!in) return std::move(in).take_error();
  auto out = make_pipe();
  if (!out) return std::move(out).take_error();
  auto err = make_pipe();
  if (!err) return std::move(err).take_error();
  std::string record;
  auto pid = launch(*plan, in->read.get(), out->write.get(), err->write.get(), record);
  if (!pid) return std::move(pid).take_error();
  Child child;
  child.pid = *pid;
  child.pgid = *pid;
  child.state = std::make_unique<detail::ChildState>();
  child.state->record = std::move(record);
  child.stdin_fd = std::move(in->write);
  child.stdout_fd = std::move(out->read);
  child.stderr_fd = std::move(err->read);
  return Result<Child>(std::move(child));
}

Status write_all(Child& child, std::string_view bytes) { return write_all(child.stdin_fd.get(), bytes); }

Status write_all(int fd, std::string_view bytes) {
  if (fd < 0) return os_failure(EBADF);
  SigpipeBlock no_sigpipe;
  if (int code = lumora::write_all(fd, bytes)) return os_failure(code);
  return {};
}

Result<RunOutput> run(const RunOptions& options) {
  RunOutput output;
  const runtime::ShutdownSignal* stop_signal = options.shutdown;
  if (stop_signal && stop_signal->raised()) {
    output.ending = Ending::shutdown;
    return output;
  }
  auto plan = plan_exec(options.argv, options.env, options.cwd, options.nice);
  if (!plan) return std::move(plan).take_error();

  UniqueFd child_in;
  UniqueFd stdin_write;
  if (options.stdin_data) {
    auto in = make_pipe();
    if (!in) return std::move(in).take_error();
    child_in = std::move(in->read);
    stdin_write = std::move(in->write);
  } else {
    child_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!child_in) return os_failure(errno);
  }
  auto out = make_pipe();
  if (!out) return std::move(out).take_error();
  auto err = make_pipe();
  if (!err) return std::move(err).take_error();

  SigpipeBlock no_sigpipe;
  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = started + *options.timeout;

  std::string record;
  auto pid = launch(*plan, child_in.get(), out->write.get(), err->write.get(), record);
  if (!pid) return std::move(pid).take_error();
  // From here on, an exception from a line callback still kills and reaps.
  Child child;
  child.pid = *pid;
  child.pgid = *pid;
  child.state = std::make_unique<detail::ChildState>();
  child.state->record = std::move(record);
  // Our copies of the child's ends go, so the pipes end when the child's do.
  child_in.reset();
  out->write.reset();
  err->write.reset();

  Capture captures[2] = {
      {std::move(out->read), &output.out, &output.out_truncated, options.max_output_bytes,
       &options.on_stdout_line, {}},
      {std::move(err->read), &output.err, &output.err_truncated, options.max_output_bytes,
       &options.on_stderr_line, {}},
  };
  for (auto& capture : captures) set_nonblocking(capture.fd.get());
  std::string_view stdin_left = options.stdin_data ? std::string_view(*options.stdin_data) : "";
  if (stdin_left.empty()) stdin_write.reset();
  if (stdin_write) set_nonblocking(stdin_write.get());
  // Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  // Without pidfd support (kernels before 5.3) the loop polls for the exit.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

  enum class Stop { running, exited, timed_out, shutdown };
  Stop stop = Stop::running;
  while (stop == Stop::running) {
    pollfd fds[5];
    nfds_t count = 0;
    int slot_out = -1, slot_err = -1, slot_in = -1, slot_pid = -1;
    const auto add = [&](int fd, short events) {
      fds[count] = pollfd{fd, events, 0};
      return static_cast<int>(count++);
    };
    if (captures[0].fd) slot_out = add(captures[0].fd.get(), POLLIN);
    if (captures[1].fd) slot_err = add(captures[1].fd.get(), POLLIN);
    if (stdin_write) slot_in = add(stdin_write.get(), POLLOUT);
    if (pidfd) slot_pid = add(pidfd.get(), POLLIN);
    if (stop_signal) add(stop_signal->fd(), POLLIN);
    // A failed poll (EINTR, or a rare ENOMEM) leaves every revents at zero:
    // the checks below then only look at the clock and the signal.
    ::poll(fds, count, poll_timeout_ms(deadline, !pidfd));
    if (slot_out >= 0 && fds[slot_out].revents) captures[0].drain(kReadBudget);
    if (slot_err >= 0 && fds[slot_err].revents) captures[1].drain(kReadBudget);
    if (slot_in >= 0 && fds[slot_in].revents) {
      const std::size_t chunk = std::min<std::size_t>(stdin_left.size(), 64 * 1024);
      const ssize_t written = ::write(stdin_write.get(), stdin_left.data(), chunk);
      if (written > 0) {
        stdin_left.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        stdin_left = {};  // the child closed its stdin (EPIPE): the rest is dropped
      }
      if (stdin_left.empty()) stdin_write.reset();
    }
    if (slot_pid >= 0 ? fds[slot_pid].revents != 0 : exited_unreaped(*pid)) {
      stop = Stop::exited;
    } else if (stop_signal && stop_signal->raised()) {
      stop = Stop::shutdown;
    } else if (deadline && Clock::now() >= *deadline) {
      stop = Stop::timed_out;
    }
  }
  stdin_write.reset();

  if (stop == Stop::exited) {
    // Kills what is left in the group (background grandchildren), then reaps.
    fill_status(output, reap(child));
    const auto grace_end = Clock::now() + kPipeGrace;
    while ((captures[0].fd || captures[1].fd) && Clock::now() < grace_end) {
      pollfd fds[2];
      nfds_t count = 0;
      Capture* owners[2];
      for (auto& capture : captures) {
        if (!capture.fd) continue;
        owners[count] = &capture;
        fds[count++] = pollfd{capture.fd.get(), POLLIN, 0};
      }
      if (::poll(fds, count, poll_timeout_ms(grace_end, false)) <= 0) continue;
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents) owners[i]->drain(kReadBudget);
      }
    }
  } else {
    kill_group(child);
    fill_status(output, reap(child));
    // What the group wrote before it died is still in the pipes; take that,
    // but wait for nothing more.
    for (auto& capture : captures) capture.drain(kReadBudget);
  }
  for (auto& capture : captures) {
    if (capture.fd) output.output_incomplete = true;
    capture.fd.reset();
    capture.finish();
  }
  switch (stop) {
    case Stop::timed_out:
      output.ending = Ending::timed_out;
      break;
    case Stop::shutdown:
      output.ending = Ending::shutdown;
      break;
    default:
      output.ending = output.signal != 0 ? Ending::signaled : Ending::exited;
      break;
  }
  return output;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace lumora::process
