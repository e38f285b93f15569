#include "core/latex/preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/latex/file_io.h"
#include "core/latex/tools.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

Result<std::string> preview_passes(const fs::path& work_dir, std::string_view main_file, std::string_view source_text,
                                   Deadline deadline, const runtime::ShutdownSignal& shutdown) {
  const std::string stem = fs::path(std::string(main_file)).stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return fail(std::string(kInvalidMainDocument));

  // A PDF of an earlier preview in this folder must never pass for this one.
  const fs::path output = work_dir / (stem + ".pdf");
  struct stat st;
  if (::lstat(output.c_str(), &st) == 0 && ::unlink(output.c_str()) != 0) return fail(system_error_text(errno));

  const Engine engine = detect_tex_engine(source_text);
  ProgramRunner runner = [deadline, &shutdown](const fs::path& program, const std::vector<std::string>& args,
                                               const fs::path& cwd) {
    return run_preview_program(program, args, cwd, deadline, shutdown);
  };
  LUMORA_TRY(compile_with_texlive_using(work_dir, main_file, engine, runner));

  auto pdf = read_whole_file(output);
  if (!pdf.ok()) return fail(std::string(kNoPreviewPdf) + pdf.error());
  if (pdf->size() < 5 || !pdf->starts_with("%PDF-")) return fail(std::string(kInvalidPreviewPdf));
  return pdf;
}

}  // namespace

bool preview_cancelled(const runtime::ShutdownSignal& shutdown) { return shutdown.raised(); }

Result<CapturedOutput> run_preview_program(const fs::path& program, const std::vector<std::string>& args,
                                           const fs::path& cwd, Deadline deadline,
                                           const runtime::ShutdownSignal& shutdown) {
  if (preview_cancelled(shutdown)) return fail(std::string(kShuttingDown));
  process::RunOptions options;
  options.argv.push_back(program.native());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.env = tex_child_environment(program);
  options.shutdown = &shutdown;
  // TeX runs at the ordinary priority. A lowered class (nice 10) gets a tenth
  // of an ordinary share on Linux: on a busy machine a preview of a few
  // seconds then ran past its budget and failed; the user waits for every
  // build we start, previews included.
  // A run that starts after the deadline is stopped as soon as it started.
  const auto remaining = deadline - std::chrono::steady_clock::now();
  options.timeout = std::max(std::chrono::milliseconds(0),
                             std::chrono::ceil<std::chrono::milliseconds>(remaining));
  auto run = process::run(options);
  if (!run.ok()) return fail(std::string(kCannotStart) + path_text_lossy(program) + ": " + run.error());
  switch (run->ending) {
    case process::Ending::timed_out: return fail(std::string(kPreviewTimedOut));
    case process::Ending::shutdown: return fail(std::string(kShuttingDown));
    case process::Ending::exited:
    case process::Ending::signaled: break;
  }
  return std::move(run).value();
}

Result<std::string> compile_preview(const fs::path& work_dir, std::string_view main_file,
                                    std::string_view source_text, const runtime::ShutdownSignal& shutdown,
                                    LatexCompilerState& state) {
  auto permit = runtime::Permit::take_or_shutdown(state.compile_semaphore, shutdown);
  if (!permit) return fail(std::string(kShuttingDown));
  const Deadline deadline = std::chrono::steady_clock::now() + kPreviewBudget;

  try {
    return preview_passes(work_dir, main_file, source_text, deadline, shutdown);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("preview task failed");
  }
}

}  // namespace lumora::latex
