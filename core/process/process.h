// The one way the system runs child programs (Linux). Every child runs in its
// own process group, sees no descriptor of ours beyond 0/1/2, and is started
// from an argument vector, never a shell string. The whole group is killed
// when a run ends, whichever way it ends, so background grandchildren left
// in the group never outlive the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::process {

struct RunOptions {
  // argv[0]: a path (a relative one is taken from our working directory, not
  // `cwd`), or a bare name looked up in PATH (of `env` when given, else ours;
  // an environment without PATH searches the system default, "/bin:/usr/bin").
  // When `shutdown` is already raised, nothing is started.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::vector<std::string>> env;  // complete "KEY=VALUE" list; nullopt inherits ours
  std::optional<std::string> stdin_data;        // written to a pipe then closed; nullopt: /dev/null
  std::optional<std::chrono::milliseconds> timeout;  // deadline counted from the start
  const lumora::runtime::ShutdownSignal* shutdown = nullptr;
  // Per stream; bytes beyond it are dropped (and the flag set) while the
  // child keeps running. Line callbacks still see every line.
  std::size_t max_output_bytes = 64u << 20;
  int nice = 0;  // niceness added in the child before exec
  // Called per line (without its '\n') on the thread that called run(); a
  // last line without '\n' is delivered at the end of the stream. A line
  // longer than max_output_bytes is delivered in pieces of that size.
  std::function<void(std::string_view line)> on_stdout_line;
  std::function<void(std::string_view line)> on_stderr_line;
};

enum class Ending { exited, signaled, timed_out, shutdown };

struct RunOutput {
  Ending ending = Ending::exited;
  int exit_code = -1;  // when exited
  int signal = 0;      // the signal that ended it: when signaled, and SIGKILL after a stop
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  // The pipes were closed before their end: after a timeout or shutdown, or
  // when a descendant that left the group still held them once the child had
  // exited (they get ~200 ms after the exit).
  bool output_incomplete = false;
  bool success() const { return ending == Ending::exited && exit_code == 0; }
};

// Runs the program to its end, its deadline or the shutdown signal. Fails only
// when the program cannot be started, with the system's error text (a
// program not found in PATH gives the text of ENOENT). A child that exits,
// times out or is stopped by shutdown is a RunOutput, never an error.
lumora::Result<RunOutput> run(const RunOptions& options);

// The owned descriptor of the file layer, under the name this module gave it.
using UniqueFd = lumora::Fd;

struct SpawnOptions {
  std::vector<std::string> argv;  // as in RunOptions
  std::optional<std::filesystem::path> cwd;
  std::optional<std::vector<std::string>> env;
  int nice = 0;
};

namespace detail {
struct ChildState;
}

// A long-lived child talking over pipes (blocking descriptors, ours to read
// and write). Destroying a Child that was not waited for kills its group and
// reaps it, so an abandoned child never lingers. kill_group() may be called
// from one thread while another is blocked in wait() or reading the pipes.
struct Child {
  pid_t pid = -1;
  pid_t pgid = -1;
  UniqueFd stdin_fd;   // write end of the child's stdin; reset() it to send EOF
  UniqueFd stdout_fd;  // read end of the child's stdout
  UniqueFd stderr_fd;  // read end of the child's stderr
  // Reaping state, shared by kill_group() and wait() so that no signal is
  // ever sent to a group whose leader was already reaped (its id may be reused).
  std::unique_ptr<detail::ChildState> state;

  Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

lumora::Result<Child> spawn(const SpawnOptions& options);
// Writes every byte to the child's stdin; a child that closed it gives the
// text of EPIPE (no SIGPIPE is raised in our process).
lumora::Status write_all(Child& child, std::string_view bytes);
// The same for a write end taken out of its Child.
lumora::Status write_all(int fd, std::string_view bytes);
// SIGKILL to the child's whole group; does nothing once the child is reaped.
void kill_group(Child& child);
// Waits for the child to exit, kills what is left in its group (as run()
// does), reaps it and returns its exit code, or minus the signal that ended
// it. Idempotent; -1 for an empty record.
int wait(Child& child);

// Every child is started with the parent-death signal set to SIGKILL: when
// our process dies, even by SIGKILL, its children die with it. (The kernel
// ties that signal to the thread that started the child, so every child is
// started on one thread that lives as long as the process.) Descendants the children start
// in turn stay in the child's process group; while a child runs, its group
// is written down in the folder given here, so that a later start can end
// what a killed process left behind. The owner of the data folder sets it;
// an empty path records nothing.
void record_children_in(const std::filesystem::path& folder);

// The folder set by record_children_in (empty when none).
std::filesystem::path children_record_folder();

// Ends every process group recorded in `folder` whose processes still run
// (checked against the boot, the session and the start times written down,
// so a reused process id is never hit), then removes the records. Call it
// only while no other live process records there: the data folder's owner,
// at start-up.
void end_recorded_children(const std::filesystem::path& folder);

// A bare name (no '/') searched in the ':'-separated `path_value`: the first
// executable regular file. Empty and relative elements are skipped: they
// would make the program depend on the current directory.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value);

}  // namespace lumora::process
