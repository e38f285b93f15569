/*
 * Turns a project folder into a PDF by mirroring its sources into a build folder inside it,
 * running the TeX passes there and returning the PDF's bytes or a failure report. compile_latex
 * holds a permit and then the project's lock over that whole path, because the build folder is
 * reused from one compile to the next. The fingerprint gathered while mirroring decides whether
 * the passes can be skipped, and goes to them so that a settled build can be recorded against it.
 * load_existing_pdf compiles nothing and picks the newest PDF already on disk. Both entry points
 * register the PDF's folder and stem through record_build.
 */
#include "core/latex/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/latex/build_state.h"
#include "core/latex/build_sync.h"
#include "core/latex/file_io.h"
#include "core/latex/passes.h"
#include "core/latex/tools.h"
#include "core/projects/beneath.h"
#include "core/projects/paths.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void write_diagnostic(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs `body` as a task: an escaped failure becomes `prefix` and its text,
// and `panicked` tells it apart from the body's own errors.
template <class F>
auto guarded_task(std::string_view prefix, F&& body, bool* panicked = nullptr) -> decltype(body()) {
  // An error that the body returns passes through unchanged and leaves `*panicked` as it was, so
  // callers must set the flag to false beforehand. The body's return type must be constructible
  // from fail().
  try {
    return body();
  } catch (const std::exception& e) {
    if (panicked) *panicked = true;
    return fail(std::string(prefix) + e.what());
  } catch (...) {
    if (panicked) *panicked = true;
    return fail(std::string(prefix) + "unknown failure");
  }
}

// The engines run at the ordinary priority (see run_preview_program).
Status run_passes(const fs::path& build_dir, std::string_view main_file, Engine engine,
                  const runtime::ShutdownSignal& shutdown, const TimeLimit& limit, const EnginePassHooks* hooks,
                  std::string_view sources, bool* panicked) {
  return guarded_task(
      kCompilationPanicked,
      [&]() -> Status { return compile_with_texlive(build_dir, main_file, engine, &shutdown, &limit, hooks, sources); },
      panicked);
}

// Must name the same folder as persistent_build_dir and the second candidate in find_existing_pdf:
// the mirror is written through this one, while the passes work through the path.
constexpr std::string_view kBuildFolder = ".lumora/build";

// The build folder, opened beneath the project folder with no link followed
// at any component (a linked ".lumora" would have the build write, replace
// and delete files wherever it points). `reuse` tells whether it existed.
Result<projects::Opened> open_build_folder(int root_fd, bool& reuse) {
  // Tried without creating first, since success here is what tells an existing folder from a new
  // one.
  projects::Opened build = projects::open_folder_beneath(root_fd, kBuildFolder, false);
  reuse = build.ok();
  if (build.ok()) return build;
  if (build.error == ELOOP) return fail(std::string(projects::kSymlinkUnsupported));
  // ENOTDIR may come from either component. If ".lumora" itself opens as a folder, "build" is the
  // obstacle; otherwise control falls through to the creating open, whose error is then reported.
  if (build.error == ENOTDIR && projects::open_folder_beneath(root_fd, ".lumora", false).ok()) {
    // Something that is no folder stands where the build folder goes.
    reuse = true;
    return fail(std::string(kFailedToSync) + system_error_text(ENOTDIR));
  }
  if (build.error != ENOENT && build.error != ENOTDIR) return fail(std::string(kFailedToSync) + system_error_text(build.error));
  build = projects::open_folder_beneath(root_fd, kBuildFolder, true);
  // Checked again because a link may have appeared since the first open.
  if (build.error == ELOOP) return fail(std::string(projects::kSymlinkUnsupported));
  if (!build.ok()) return fail(std::string(kFailedToCreateBuildDir) + system_error_text(build.error));
  return build;
}

// Either branch fills `fingerprint`, so even a first build can be recorded as complete; the passes
// record nothing when it is empty.
Status mirror_sources(const fs::path& root, int build_fd, bool reuse, std::string& fingerprint) {
  if (reuse) {
    Status synced = sync_source_files_into(root, build_fd, &fingerprint);
    if (!synced.ok()) return fail(std::string(kFailedToSync) + synced.error());
    return {};
  }
  Status copied = copy_dir_into(root, build_fd, &fingerprint);
  if (!copied.ok()) return fail(std::string(kFailedToCopy) + copied.error());
  return {};
}

}  // namespace

std::string no_tex_file_found(std::string_view main_file) {
  return "Compilation failed\n\nNo .tex file found: \"" + std::string(main_file) +
         "\". Create a document.tex or main.tex file to compile.";
}

fs::path persistent_build_dir(const fs::path& root) { return root / ".lumora" / "build"; }

Result<std::string> compile_latex(LatexCompilerState& state, const runtime::ShutdownSignal& shutdown,
                                  std::string_view root, std::string_view main_file, std::chrono::seconds time_limit,
                                  const EnginePassHooks* hooks) {
  // Taken before the lock, so a compile waiting for its project already holds a permit, and one
  // that gets none fails at once instead of queueing.
  auto permit = runtime::Permit::try_take(state.compile_semaphore);
  if (!permit) return fail(std::string(kServerBusy));

  auto lock = project_lock(state, root);
  if (!lock.ok()) return fail(lock.error());
  if (!(*lock)->lock_or_shutdown(shutdown)) return fail(std::string(kShuttingDown));
  // Declared only once the lock is held, so the shutdown return above unlocks nothing. Being
  // destroyed before `lock`, it still has a live lock object to release on every later return.
  struct Unlock {
    runtime::FifoLock& lock;
    ~Unlock() { lock.unlock(); }
  } unlock{**lock};
  // Started after the lock is obtained, so the logged times leave out the wait for other compiles.
  const auto start = Clock::now();

  const fs::path root_path{std::string(root)};
  const std::string stem = document_stem(main_file);
  const fs::path build_dir = persistent_build_dir(root_path);
  projects::Opened project_folder = projects::open_root(root_path);
  if (!project_folder.ok()) return fail(system_error_text(project_folder.error));
  bool reuse = false;
  LUMORA_ASSIGN_OR_RETURN(auto build, open_build_folder(project_folder.fd.get(), reuse));
  // Borrowed from `build`, which must stay in scope until the end: the PDF, the log and
  // read_source are all read through this descriptor.
  const int build_fd = build.fd.get();

  std::string sources;
  Status mirrored =
      guarded_task(kFileSyncPanicked, [&] { return mirror_sources(root_path, build_fd, reuse, sources); });
  if (!mirrored.ok()) return fail(mirrored.error());
  write_diagnostic("[latex] +" + std::to_string(elapsed_ms(start)) + "ms " +
                   (reuse ? "sync source files (reuse" : "full copy (first build") + ", backend=texlive)\n");

  const std::string pdf_name = stem + ".pdf";
  const std::string main_name(main_file);
  struct stat main_status;
  // The mirror is asked, not the project. The old PDF is removed on failure so that
  // find_existing_pdf cannot offer it for a main file that is gone.
  if (::fstatat(build_fd, main_name.c_str(), &main_status, 0) != 0) {
    ::unlinkat(build_fd, pdf_name.c_str(), 0);
    return fail(no_tex_file_found(main_file));
  }
  std::string source;
  {
    // O_NONBLOCK keeps the open from hanging if the name is a FIFO. A failed read clears any
    // partial text, so the engine is chosen from the whole source or from none.
    Fd main_fd(::openat(build_fd, main_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (main_fd && read_fd(main_fd.get(), source) != 0) source.clear();
  }
  const Engine engine = detect_tex_engine(source);
  const std::string label = engine_label(engine);

  // Nothing changed since the last complete build: its PDF is this
  // compile's result.
  const bool current =
      reuse && complete_build_is_current(build_dir, stem, main_file, engine_program(engine), sources);
  // Starts as success, so a current build skips the passes and goes straight to reading its PDF.
  Status outcome;
  if (!current) {
    // The PDF of an earlier build must never pass for this build's result.
    ::unlinkat(build_fd, pdf_name.c_str(), 0);
    bool passes_panicked = false;
    // The clock starts here, after locking and mirroring, and one deadline covers all passes and
    // tools: with a limit of 120 seconds and a first pass of 90, the programs after it share the
    // remaining 30.
    const TimeLimit limit{time_limit, Clock::now() + time_limit};
    outcome = run_passes(build_dir, main_file, engine, shutdown, limit, hooks, sources, &passes_panicked);
    // An escaped exception ends the compile here, whereas an ordinary failure goes on so that its
    // report can draw on the log.
    if (passes_panicked) return fail(outcome.error());
  }

  // Done before the outcome is examined, so failed builds are registered too.
  LUMORA_TRY(record_build(state, root, BuildInfo{build_dir, stem}));

  struct stat pdf_status;
  // Success without a PDF also falls through to the failure report, which then gives
  // kNoPdfGenerated as its detail.
  if (outcome.ok() && ::fstatat(build_fd, pdf_name.c_str(), &pdf_status, 0) == 0) {
    bool read_panicked = false;
    auto pdf = guarded_task(
        kPdfReadPanicked,
        [&]() -> Result<std::string> {
          std::string bytes;
          if (int code = read_file_at(build_fd, pdf_name, bytes)) return fail(system_error_text(code));
          return bytes;
        },
        &read_panicked);
    // A caught exception's text already carries kPdfReadPanicked, so only ordinary read errors get
    // the other prefix.
    if (!pdf.ok()) return fail(read_panicked ? pdf.error() : std::string(kFailedToReadPdf) + pdf.error());
    write_diagnostic("[latex] +" + std::to_string(elapsed_ms(start)) + "ms total (reuse=" +
                     (reuse ? "true" : "false") + ", backend=" + label + ") pdf_size=" +
                     std::to_string(pdf->size() / 1024) + "KB\n");
    return std::move(pdf).value();
  }
  ::unlinkat(build_fd, pdf_name.c_str(), 0);
  std::string log;
  // A missing log is no error of its own; the report is then built from the outcome alone.
  const bool have_log = read_file_at(build_fd, stem + ".log", log) == 0;
  // The files the log names lie in the build folder, a mirror of the
  // project; nothing outside it is read, and no link is followed.
  const SourceReader read_source = [build_fd](std::string_view file) -> std::optional<std::string> {
    if (!projects::is_relative_text(file)) return std::nullopt;
    // The parent is opened beneath the build folder and the name read relative to it. Whatever
    // fails on the way yields nothing, so the report is still produced.
    const auto [parent, name] = projects::split_parent(file);
    if (name.empty()) return std::nullopt;
    projects::Opened folder = projects::open_folder_beneath(build_fd, parent, false);
    if (!folder.ok()) return std::nullopt;
    std::string text;
    if (read_file_at(folder.fd.get(), std::string(name), text) != 0) return std::nullopt;
    return text;
  };
  return fail(compilation_failure(label, outcome, have_log ? utf8_lossy(log) : std::string(), read_source));
}

Result<std::optional<std::string>> load_existing_pdf(LatexCompilerState& state, std::string_view root,
                                                     std::string_view main_file) {
  auto found = guarded_task("", [&] { return find_existing_pdf(fs::path(std::string(root)), main_file); });
  if (!found.ok()) return fail(found.error());
  // No PDF is an empty optional, distinct from an error.
  if (!*found) return std::optional<std::string>();
  ExistingPdf& pdf = **found;
  // The PDF may lie beside its source, so the folder registered is the one where it was found, not
  // necessarily the build folder.
  const fs::path parent = pdf.path.parent_path();
  const std::string stem = pdf.path.stem().native();
  if (!parent.empty() && !stem.empty() && is_valid_utf8(stem))
    LUMORA_TRY(record_build(state, root, BuildInfo{parent, stem}));
  return std::optional<std::string>(std::move(pdf.bytes));
}

Result<std::optional<ExistingPdf>> find_existing_pdf(const fs::path& root, std::string_view main_file) {
  auto checked = projects::resolve(root, main_file);
  if (!checked.ok()) return fail(checked.error());
  const fs::path main{std::string(main_file)};
  const std::string stem = main.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return fail(std::string(kInvalidTexFilename));

  // For "thesis/main.tex" these are "thesis/main.pdf" and ".lumora/build/main.pdf": the build
  // folder's PDF is named by the stem alone.
  const std::string candidates[] = {fs::path(main).replace_extension("pdf").generic_string(),
                                    ".lumora/build/" + stem + ".pdf"};
  struct Kept {
    struct timespec mtime;
    fs::path path;
  };
  std::vector<Kept> kept;
  for (const std::string& candidate : candidates) {
    auto path = projects::resolve(root, candidate);
    if (!path.ok()) return fail(path.error());
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) {
      // Only absence is skipped; another stat error ends the search rather than letting an older
      // PDF win unnoticed.
      if (errno == ENOENT) continue;
      return fail(system_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    kept.push_back({st.st_mtim, *path});
  }
  // Newest first, down to nanoseconds. The sort is stable, so on equal times the PDF beside the
  // source stays ahead of the build folder's.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  for (Kept& candidate : kept) {
    auto bytes = read_whole_file(candidate.path);
    if (!bytes.ok()) return fail(bytes.error());
    // A newer file without the PDF signature, such as an empty one, gives way to the next
    // candidate, but one that cannot be read fails the whole search.
    if (bytes->size() >= 5 && bytes->starts_with("%PDF-"))
      return std::optional<ExistingPdf>(ExistingPdf{std::move(candidate.path), std::move(bytes).value()});
  }
  return std::optional<ExistingPdf>();
}

}  // namespace lumora::latex
