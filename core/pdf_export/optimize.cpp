/*
 * Shrinks a PDF by passing it through Ghostscript in a temporary folder. The request's base64 text
 * is size-checked, decoded and tested for a PDF header before Ghostscript is located and anything
 * is written. The bytes then travel as input.pdf and output.pdf inside a folder owned by
 * ExportDirectory, and the smaller version is encoded for the reply.
 */
#include "core/pdf_export/optimize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "core/base/base64.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/uuid.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::pdf_export {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_pdf(std::string_view bytes) { return bytes.size() >= 5 && bytes.starts_with("%PDF-"); }

}  // namespace

ExportDirectory::~ExportDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Result<fs::path> ghostscript() {
  const char* path = std::getenv("PATH");
  return ghostscript(path ? path : "", {"/opt/homebrew/bin/gs", "/usr/local/bin/gs", "/usr/bin/gs"});
}

Result<fs::path> ghostscript(std::string_view path_value, const std::vector<fs::path>& fixed_paths) {
  // Each name is tried across the whole PATH before the next one, and the fixed paths come last.
  for (std::string_view name : {"gs", "gswin64c", "gswin32c"})
    if (auto found = process::find_in_path(name, path_value)) return *found;
  for (const fs::path& candidate : fixed_paths)
    if (is_executable_file(candidate)) return candidate;
  return fail(std::string(kGhostscriptMissing));
}

Result<process::RunOutput> run(const fs::path& gs, const fs::path& export_dir, const runtime::ShutdownSignal& shutdown) {
  if (shutdown.raised()) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  process::RunOptions options;
  options.argv.push_back(gs.native());
  options.argv.insert(options.argv.end(), std::begin(kGhostscriptArguments), std::end(kGhostscriptArguments));
  // The fixed arguments name input.pdf and output.pdf without a folder, so the run works only from
  // the export folder.
  options.cwd = export_dir;
  options.shutdown = &shutdown;
  options.timeout = kGhostscriptBudget;
  auto output = process::run(options);
  if (!output.ok()) return fail(std::string(kCannotStart) + path_text_lossy(gs) + ": " + output.error());
  switch (output->ending) {
    case process::Ending::timed_out: return fail(std::string(kOptimizationTimedOut));
    case process::Ending::shutdown: return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
    // Both endings go back to the caller, where optimize checks success().
    case process::Ending::exited:
    case process::Ending::signaled: break;
  }
  return output;
}

Result<Json> optimize(const Backend& backend, std::string_view pdf_base64) {
  // Both limits bound what one request holds in memory; the text's is
  // checked before decoding, the PDF's before anything touches the disk.
  if (pdf_base64.size() > kMaxBase64Chars) return fail(std::string(kPdfTooLarge));
  auto decoded = base64_decode(pdf_base64);
  if (!decoded) return fail(std::string(kInvalidPdfData));
  const std::string input = std::move(*decoded);
  // Still needed after the check on the text: 140,000,000 characters can decode to 105,000,000
  // bytes, over the 100,000,000 allowed.
  if (input.size() > kMaxPdfBytes) return fail(std::string(kPdfTooLarge));
  if (!is_pdf(input)) return fail(std::string(kInvalidPdfData));

  auto gs = ghostscript();
  if (!gs.ok()) return fail(gs.error());

  // Declared before the folder is made, so every later return removes it.
  ExportDirectory folder(backend.config().temp_dir / ("pdf-export-" + new_uuid()));
  if (::mkdir(folder.path().c_str(), 0777) != 0) return os_failure(errno);
  LUMORA_TRY(write_file(folder.path() / "input.pdf", input));

  LUMORA_ASSIGN_OR_RETURN(auto output, run(*gs, folder.path(), backend.shutdown_signal()));
  if (!output.success()) return fail(std::string(kGhostscriptFailed));

  auto optimized = read_whole_file(folder.path() / "output.pdf");
  if (!optimized.ok()) return fail(std::string(kCannotReadOptimized) + optimized.error());
  // Checks the header only, as for the input.
  if (!is_pdf(*optimized)) return fail(std::string(kGhostscriptInvalidOutput));

  // On equal sizes the original is returned and reduced is false.
  const bool reduced = optimized->size() < input.size();
  const std::string& chosen = reduced ? *optimized : input;
  return Json{{"exportBytes", chosen.size()},
              {"originalBytes", input.size()},
              {"pdfBase64", base64_encode(chosen)},
              {"reduced", reduced}};
}

}  // namespace lumora::pdf_export
