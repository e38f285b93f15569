// The interactive compile of a registered project: sources mirrored into the
// persistent build folder ".lumora/build", passes run there, PDF returned.
// Also the lookup of the newest PDF that already exists.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/latex/passes.h"
#include "core/latex/state.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::latex {

inline constexpr std::string_view kServerBusy = "Server busy, too many concurrent compilations";
inline constexpr std::string_view kFailedToSync = "Failed to sync project: ";
inline constexpr std::string_view kFailedToCreateBuildDir = "Failed to create build dir: ";
inline constexpr std::string_view kFailedToCopy = "Failed to copy project: ";
inline constexpr std::string_view kFileSyncPanicked = "File sync task panicked: ";
inline constexpr std::string_view kCompilationPanicked = "Compilation task panicked: ";
inline constexpr std::string_view kFailedToReadPdf = "Failed to read PDF: ";
inline constexpr std::string_view kPdfReadPanicked = "PDF read task panicked: ";
inline constexpr std::string_view kInvalidTexFilename = "Invalid TeX filename";
inline constexpr std::string_view kInvalidTimeLimit =
    "The compile time limit must be a whole number of seconds from 1 to 86400";

// How long a compile's passes may run unless the page's settings say
// otherwise (the operation's `timeLimitSeconds`), and the longest limit.
inline constexpr std::chrono::seconds kDefaultCompileTimeLimit = std::chrono::minutes(10);
inline constexpr std::chrono::seconds kMaxCompileTimeLimit = std::chrono::hours(24);

// "Compilation failed\n\nNo .tex file found: \"<main>\". Create ..."
std::string no_tex_file_found(std::string_view main_file);

// <root>/.lumora/build
std::filesystem::path persistent_build_dir(const std::filesystem::path& root);

// Blocking: waits for the project's earlier compiles, never for a permit.
// The passes watch `shutdown`, which kills a running engine's process group,
// and `time_limit`, counted from the first pass, past which the same happens
// and the compile fails naming the limit. The build folder is opened beneath
// the project without following a link at any component: a project whose
// ".lumora" or ".lumora/build" is a link is refused with the symlink text,
// and nothing outside the project is written. `hooks` hear of every engine
// pass. Returns the PDF's bytes.
Result<std::string> compile_latex(LatexCompilerState& state, const runtime::ShutdownSignal& shutdown,
                                  std::string_view root, std::string_view main_file,
                                  std::chrono::seconds time_limit = kDefaultCompileTimeLimit,
                                  const EnginePassHooks* hooks = nullptr);

// The newest existing PDF of the main file (beside it, or in the build
// folder), recorded as the project's build; nothing when there is none.
Result<std::optional<std::string>> load_existing_pdf(LatexCompilerState& state, std::string_view root,
                                                     std::string_view main_file);

struct ExistingPdf {
  std::filesystem::path path;
  std::string bytes;
};
Result<std::optional<ExistingPdf>> find_existing_pdf(const std::filesystem::path& root, std::string_view main_file);

}  // namespace lumora::latex
