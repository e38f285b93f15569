// Previews of private templates: the PDF of a throw-away copy of the
// template, compiled with the TeX programs of this computer and cached in
// "template-previews" of the data folder under a key made of the template's
// revision and the programs' versions.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/latex/preview.h"
#include "core/latex/state.h"
#include "core/latex/tools.h"
#include "core/templates/state.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::templates {

inline constexpr std::string_view kMainNotUtf8 = "Main document must be UTF-8";
inline constexpr std::string_view kPreviewFolder = "template-previews";
inline constexpr std::string_view kWorkPrefix = "work-";
// What a version query that outlived the preview's budget says: the program
// and the budget, not the compile's text (nothing was compiled yet).
std::string version_query_timed_out(const std::filesystem::path& program, std::chrono::seconds budget);

// The LaTeX services a preview uses; tests put fakes in their place.
struct PreviewTools {
  std::function<Result<std::vector<latex::ToolchainEntry>>(std::string_view source)> toolchain =
      &latex::preview_toolchain;
  std::function<Result<std::string>(const std::filesystem::path& work_dir, std::string_view main_file,
                                    std::string_view source, const runtime::ShutdownSignal& shutdown,
                                    latex::LatexCompilerState& state)>
      compile = &latex::compile_preview;
  // The whole time the version queries of one preview may take. They share
  // the preview's own budget: on a cold or busy machine a first "--version"
  // (biber's Perl start above all) can take seconds, and that is no failure.
  std::chrono::seconds version_budget = latex::kPreviewBudget;
};

// For each program "path:first version line;", or "name:unavailable;". The
// programs not yet asked are asked at once, side by side, all within `budget`.
Result<std::string> toolchain_identity(TemplatesState& state, const std::vector<latex::ToolchainEntry>& programs,
                                       const std::filesystem::path& temp_dir, const runtime::ShutdownSignal& shutdown,
                                       std::chrono::seconds budget);

// "preview-v1:<id>:<revision>:<identity>".
std::string cache_key(std::string_view id, std::string_view revision, std::string_view identity);

// The PDF's bytes.
Result<std::string> preview(const Backend& backend, std::string_view id, std::string_view revision, bool retry,
                            const PreviewTools& tools = {});

}  // namespace lumora::templates
