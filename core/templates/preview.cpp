/*
 * Builds the PDF of a template and keeps it in a cache named after the template's id, its revision
 * and the versions of the programs used. preview() runs under one lock from start to end: it
 * checks the revision, asks the programs for their versions, looks in the cache, and otherwise
 * compiles a copy in a work folder of its own. The lock is what allows remove_leftovers() to
 * delete any work folder it finds. Version lines are remembered in the shared TemplatesState, so
 * an unchanged program is not asked twice.
 */
#include "core/templates/preview.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/base/uuid.h"
#include "core/latex/preview.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"
#include "core/runtime/shutdown_signal.h"
#include "core/templates/library.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

Error shutting_down() { return fail(ErrorCode::shutting_down, std::string(kShuttingDown)); }

// The file's identity on disk: a rebuilt or replaced program differs in at
// least one of these.
std::string program_identity(const fs::path& program) {
  struct stat st;
  // stat() follows links, so replacing the program behind a link changes the identity. An empty
  // result means the program could not be examined, and its version line is then neither looked up
  // nor stored.
  if (::stat(program.c_str(), &st) != 0) return {};
  return program.native() + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
         std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

// Up to the first line feed (a carriage return before it dropped).
std::string first_line(std::string_view output) {
  const auto end = output.find('\n');
  // Output without a line feed is taken whole, a closing carriage return included.
  if (end == std::string_view::npos) return utf8_lossy(output);
  std::string_view line = output.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return utf8_lossy(line);
}

std::optional<std::string> known_version_line(TemplatesState& state, const std::string& identity) {
  if (identity.empty()) return std::nullopt;
  auto lines = state.version_lines.lock();
  // A lock that cannot be had counts as a miss, and the program is simply asked again.
  if (!lines.ok()) return std::nullopt;
  if (auto found = (*lines)->find(identity); found != (*lines)->end()) return found->second;
  return std::nullopt;
}

Result<std::string> version_line(TemplatesState& state, const fs::path& program, const fs::path& temp_dir,
                                 const runtime::ShutdownSignal& shutdown, latex::Deadline deadline,
                                 std::chrono::seconds budget) {
  // Taken before the program runs: if it is replaced meanwhile, the line is stored under the old
  // identity, which the new file does not match. The lock on the lines is not held during the run,
  // so parallel queries do not wait for each other.
  const std::string identity = program_identity(program);
  if (auto known = known_version_line(state, identity)) return *std::move(known);
  auto run = latex::run_preview_program(program, {"--version"}, temp_dir, deadline, shutdown);
  if (!run.ok() && run.error() == latex::kPreviewTimedOut) return fail(version_query_timed_out(program, budget));
  LUMORA_TRY(run);
  std::string line = first_line(run->out);
  if (!identity.empty()) {
    // The same program may be listed twice and asked by two threads at once; the later answer then
    // replaces the earlier.
    LUMORA_ASSIGN_OR_RETURN(auto lines, state.version_lines.lock());
    lines->insert_or_assign(identity, line);
  }
  return line;
}

// Builds cut off by a crash: work folders and temporary files. Previews run
// one at a time, so whatever is there now belongs to none.
void remove_leftovers(int folder_fd) {
  // Opening "." gives a descriptor of its own, which closedir() closes along with the listing,
  // while the caller's `folder_fd` stays open. If fdopendir() fails it has not taken the
  // descriptor over, so it is closed by hand.
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), &::closedir);
  if (!dir) {
    ::close(listing);
    return;
  }
  // Names are gathered first and removed after the loop, because readdir() makes no promise about
  // entries that vanish while it runs. Finished .pdf files match neither test and stay.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.starts_with(kWorkPrefix) || name.ends_with(".tmp")) leftovers.push_back(name);
  }
  for (const std::string& name : leftovers) projects::remove_tree_at(folder_fd, name);
}

// Looks at the header alone, enough to pass over an empty or foreign cache file and build anew.
bool valid_pdf(std::string_view bytes) { return bytes.size() > 4 && bytes.starts_with("%PDF-"); }

// Removes the work folder however the build ends.
struct WorkFolder {
  // Borrowed, not owned: the descriptor must outlive this object, so preview() declares it
  // earlier.
  int parent_fd;
  std::string name;
  ~WorkFolder() { projects::remove_tree_at(parent_fd, name); }
};

// Only releases the lock. It may be created just after the lock was obtained, or it would unlock
// one that is not held.
struct HeldPreviewLock {
  runtime::FifoLock& lock;
  ~HeldPreviewLock() { lock.unlock(); }
};

}  // namespace

std::string version_query_timed_out(const fs::path& program, std::chrono::seconds budget) {
  return "Timed out asking " + path_text_lossy(program) + " for its version (" + std::to_string(budget.count()) +
         " seconds)";
}

Result<std::string> toolchain_identity(TemplatesState& state, const std::vector<latex::ToolchainEntry>& programs,
                                       const fs::path& temp_dir, const runtime::ShutdownSignal& shutdown,
                                       std::chrono::seconds budget) {
  // One point in time shared by all queries, so the budget bounds them together and not each in
  // turn.
  const latex::Deadline deadline = std::chrono::steady_clock::now() + budget;
  // One query a program, side by side: a cold machine pays the slowest start
  // once instead of the sum of them.
  std::vector<Result<std::string>> lines(programs.size(), Result<std::string>(std::string()));
  {
    // Leaving this block joins the threads, so `lines` is complete before it is read below. Each
    // thread writes only its own element and the vector keeps its size, so no lock is needed.
    std::vector<std::jthread> queries;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (!programs[i].path) continue;
      // `i` is captured by value, since the loop moves on while the thread runs.
      queries.emplace_back([&, i] {
        // An exception leaving a thread would end the process, so it becomes this program's
        // result.
        try {
          lines[i] = version_line(state, *programs[i].path, temp_dir, shutdown, deadline, budget);
        } catch (const std::exception& e) {
          lines[i] = fail(e.what());
        }
      });
    }
  }
  // Put together in the order of `programs`, not of the answers, so the same tools give the same
  // text. A missing "a" and a /bin/b that prints "B" give "a:unavailable;/bin/b:B;". Installing
  // "a" later changes the text and thus the cache file.
  std::string identity;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const latex::ToolchainEntry& program = programs[i];
    if (!program.path) {
      identity += program.name + ":unavailable;";
      continue;
    }
    LUMORA_ASSIGN_OR_RETURN(const std::string line, std::move(lines[i]));
    identity += path_text_lossy(*program.path) + ":" + line + ";";
  }
  return identity;
}

std::string cache_key(std::string_view id, std::string_view revision, std::string_view identity) {
  // The leading tag is part of the key, so changing it leaves every older cache file unmatched.
  return "preview-v1:" + std::string(id) + ":" + std::string(revision) + ":" + std::string(identity);
}

Result<std::string> preview(const Backend& backend, std::string_view id, std::string_view revision, bool retry,
                            const PreviewTools& tools) {
  const runtime::ShutdownSignal& shutdown = backend.shutdown_signal();
  if (shutdown.raised()) return shutting_down();
  TemplatesState& state = backend.state<TemplatesState>();
  if (!state.preview_lock.lock_or_shutdown(shutdown)) return shutting_down();
  const HeldPreviewLock held{state.preview_lock};
  // Asked again because the wait for the lock may have been long and shutdown may have begun
  // meanwhile.
  if (shutdown.raised()) return shutting_down();

  const BackendConfig& config = backend.config();
  LUMORA_ASSIGN_OR_RETURN(const Snapshot taken, checked_snapshot(config, id, revision));
  if (!taken.main_is_utf8) return fail(std::string(kMainNotUtf8));
  LUMORA_ASSIGN_OR_RETURN(const std::string head, main_document_head(taken));
  LUMORA_ASSIGN_OR_RETURN(const auto programs, tools.toolchain(head));
  LUMORA_ASSIGN_OR_RETURN(const std::string identity, toolchain_identity(state, programs, config.temp_dir, shutdown, tools.version_budget));
  // The key contains program paths with slashes, so the file is named by its digest.
  const std::string digest = projects::revision(cache_key(id, revision, identity));

  const fs::path folder = config.data_dir / kPreviewFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  const Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return os_failure(errno);
  // Must come after the lock is taken and before this build makes its own work folder, which it
  // would otherwise delete.
  remove_leftovers(folder_fd.get());

  const fs::path cache_file = folder / (digest + ".pdf");
  // With `retry` the cache is not read, and a successful build replaces the file. A cached file
  // that is unreadable or no PDF leads to a build as well.
  if (!retry) {
    auto cached = read_whole_file(cache_file);
    if (cached.ok() && valid_pdf(*cached)) {
      // Asking the programs takes time, so the template is checked once more before an old result
      // is handed out as current.
      LUMORA_TRY(checked_snapshot(config, id, revision));
      return std::move(cached).value();
    }
  }

  // Set up before mkdirat(), so each return from here on cleans up. `work_fd` is declared later
  // and therefore closed before the folder is removed.
  const WorkFolder work{folder_fd.get(), std::string(kWorkPrefix) + new_uuid()};
  if (::mkdirat(folder_fd.get(), work.name.c_str(), 0777) != 0) return os_failure(errno);
  const Fd work_fd(::openat(folder_fd.get(), work.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work_fd) return os_failure(errno);
  // Needs no durable copy, since the folder is gone when this call ends. It fails if the files no
  // longer match the revision.
  LUMORA_TRY(copy_snapshot(taken, work_fd.get()));
  LUMORA_ASSIGN_OR_RETURN(std::string pdf, tools.compile(folder / work.name, taken.info.main_file, head, shutdown,
                                                         backend.state<latex::LatexCompilerState>()));
  // Cached only when the template kept its revision for the whole build.
  LUMORA_TRY(checked_snapshot(config, id, revision));
  // The temporary file beside it is flushed, then renamed over the old one:
  // the cache file is whole at every moment.
  LUMORA_TRY(atomic_bytes(cache_file, pdf));
  return pdf;
}

}  // namespace lumora::templates
