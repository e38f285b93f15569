// The interactive compile of a registered project: sources mirrored into the
// persistent build folder ".lumora/build", passes run there, PDF returned.
// Also the lookup of the newest PDF that already exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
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

// "Compilation failed\n\nNo .tex file found: \"<main>\". Create ..."
std::string no_tex_file_found(std::string_view main_file);

// <root>/.lumora/build
std::filesystem::path persistent_build_dir(const std::filesystem::path& root);

// Blocking: waits for the project's earlier compiles, never for a permit.
// The passes watch `shutdown`, which kills a running engine's process group.
// Returns the PDF's bytes.
Result<std::string> compile_latex(LatexCompilerState& state, const runtime::ShutdownSignal& shutdown,
                                  std::string_view root, std::string_view main_file);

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
