// Bounded compiles of documents that another subsystem already wrote into a
// folder of its own (visual-review builds, template previews), and the
// program runner that bounds every child by a deadline and by shutdown.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/latex/passes.h"
#include "core/latex/state.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::latex {

// Whatever deadline the caller gave, the text names the preview budget.
inline constexpr std::string_view kPreviewTimedOut = "Preview compilation timed out (60 seconds)";
inline constexpr std::string_view kCannotStart = "Cannot start ";
inline constexpr std::string_view kInvalidMainDocument = "Invalid main document";
inline constexpr std::string_view kNoPreviewPdf = "No preview PDF generated: ";
inline constexpr std::string_view kInvalidPreviewPdf = "Compiler generated an invalid preview PDF";
inline constexpr std::chrono::seconds kPreviewBudget{60};

using Deadline = std::chrono::steady_clock::time_point;

// Runs one program with captured output until it exits, the deadline passes
// or shutdown is raised; the last two kill its whole process group (so
// grandchildren holding the pipes die too). Never judges the exit status.
Result<CapturedOutput> run_preview_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& cwd, Deadline deadline,
                                           const runtime::ShutdownSignal& shutdown);

// True once shutdown began: previews stop waiting and running then.
bool preview_cancelled(const runtime::ShutdownSignal& shutdown);

// Blocking: waits in line for a compile permit (or shutdown), then runs the
// passes in `work_dir` with one 60-second deadline for all of them. Returns
// the PDF's bytes. Takes no project lock and keeps no build record.
Result<std::string> compile_preview(const std::filesystem::path& work_dir, std::string_view main_file,
                                    std::string_view source_text, const runtime::ShutdownSignal& shutdown,
                                    LatexCompilerState& state);

}  // namespace lumora::latex
