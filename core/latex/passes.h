// The engine and bibliography passes over a document that already lies in a
// working folder, and the texts a failed build is reported with. The pass
// sequence is one procedure; the program runner is its parameter (a plain
// one for interactive compiles, a deadline-bound one for previews).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/latex/log_errors.h"
#include "core/latex/tools.h"
#include "core/process/process.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::latex {

inline constexpr std::string_view kMissingCompilerArgument = "Missing compiler argument";
inline constexpr std::string_view kFailedToLaunch = "Failed to launch ";
inline constexpr std::string_view kStaleControlFile = "Cannot remove stale Biber control file: ";
// A tool that fails ends the sequence with "<kind> <path> failed: <report>".
inline constexpr std::string_view kBibliographyTool = "Bibliography tool";
inline constexpr std::string_view kIndexTool = "Index tool";
inline constexpr std::string_view kNoPagesOfOutput = "No pages of output. Add visible content to the document body.";
inline constexpr std::string_view kNoPdfGenerated = "No PDF generated";
inline constexpr std::string_view kNoDiagnosticOutput = "Compiler process failed without diagnostic output";
inline constexpr std::string_view kLogContextHeading = "---- LaTeX log context ----";
inline constexpr std::string_view kEngineOutputHeading = "---- Engine output ----";

// The engine runs again while a file it read back of its own (or a tool's)
// output changed, or its log asks for it, up to this many engine passes in
// all: a table of contents that grows by a page moves every label after it,
// and the PDF would show stale page numbers and references.
inline constexpr int kMaxEnginePasses = 5;
// How LaTeX ("Label(s) may have changed. Rerun to get cross-references
// right."), rerunfilecheck and natbib ("Rerun to get ..."), biblatex ("Please
// rerun LaTeX.") and longtable ("... Rerun LaTeX.") ask for another run.
inline constexpr std::string_view kRerunRequests[] = {"Rerun to get", "Please rerun LaTeX", "Rerun LaTeX"};
bool log_requests_rerun(std::string_view log);

// Exit status and both output streams of one program run.
using CapturedOutput = process::RunOutput;

// (program, arguments, working folder) -> captured output or an error text.
// A runner never judges the exit status.
using ProgramRunner = std::function<Result<CapturedOutput>(
    const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& cwd)>;

// What every engine pass is given before the main file. Shell escape stays
// restricted to the distribution's safe list even when the environment or a
// texmf.cnf asks for more: projects hold sources written by an agent.
// -recorder writes "<stem>.fls", the list of files each pass read and wrote,
// from which the next pass is decided.
inline constexpr std::string_view kEngineOptions[] = {"-synctex=1", "-interaction=nonstopmode", "-shell-restricted",
                                                      "-recorder", "-output-directory=."};
std::vector<std::string> engine_arguments(std::string_view main_file);

// The file stem of the main file, or "document".
std::string document_stem(std::string_view main_file);

// How long one interactive compile's passes may run in all: a document that
// loops for ever must not hold its compile permit and project lock for ever.
struct TimeLimit {
  std::chrono::seconds limit;
  std::chrono::steady_clock::time_point deadline;
};

// "Compilation stopped: it ran longer than its time limit of 10 minutes"
std::string time_limit_text(std::chrono::seconds limit);

// The plain runner: a raised shutdown signal kills the program's whole
// process group and ends the run with "Backend is shutting down"; with a
// time limit, passing its deadline does the same and ends the run with
// time_limit_text.
Result<CapturedOutput> run_plain_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, const runtime::ShutdownSignal* shutdown,
                                         const TimeLimit* limit = nullptr);

// The environment of a TeX child: ours with PATH replaced.
std::vector<std::string> tex_child_environment(const std::filesystem::path& program);

// Told on the passes' thread as each engine pass starts and once it has
// ended; `exited` is false when the engine did not run to its own exit (it
// could not start, or the time limit or shutdown stopped it).
struct EnginePassHooks {
  std::function<void()> started;
  std::function<void(bool exited)> ended;
};

Status compile_with_texlive(const std::filesystem::path& work_dir, std::string_view main_file, Engine engine,
                            const runtime::ShutdownSignal* shutdown, const TimeLimit* limit = nullptr,
                            const EnginePassHooks* hooks = nullptr, std::string_view sources = {});
Status compile_with_texlive_using(const std::filesystem::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner);
Status compile_with_texlive_using(const std::filesystem::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner, const ToolLookup& lookup);
// `sources`: the fingerprint of the sources the build folder was brought up
// to (build_sync.h); when given, a build that succeeds and settles is
// recorded as complete for it (build_state.h).
Status compile_with_texlive_using(const std::filesystem::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner, const ToolLookup& lookup, std::string_view sources);

// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string exit_status_text(const CapturedOutput& output);
std::string subprocess_failure(const CapturedOutput& output);
// The report of a failed build: the heading, the detail, the log's context,
// then its errors one per line (errors_section; `read_source` gives the
// files they name, to place a missing package at the line that loads it),
// then the install hint of a missing package.
std::string compilation_failure(std::string_view engine_label, const Status& outcome, std::string_view log,
                                const SourceReader& read_source = {});
std::string extract_error_lines(std::string_view log);
bool has_real_errors(std::string_view log);

}  // namespace lumora::latex
