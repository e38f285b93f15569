// Previews of private templates: the PDF of a throw-away copy of the
// template, compiled with the TeX programs of this computer and cached in
// "template-previews" of the data folder under a key made of the template's
// revision and the programs' versions.
#pragma once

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
inline constexpr std::chrono::seconds kVersionBudget{5};

// The LaTeX services a preview uses; tests put fakes in their place.
struct PreviewTools {
  std::function<Result<std::vector<latex::ToolchainEntry>>(std::string_view source)> toolchain =
      &latex::preview_toolchain;
  std::function<Result<std::string>(const std::filesystem::path& work_dir, std::string_view main_file,
                                    std::string_view source, const runtime::ShutdownSignal& shutdown,
                                    latex::LatexCompilerState& state)>
      compile = &latex::compile_preview;
};

// For each program "path:first version line;", or "name:unavailable;".
Result<std::string> toolchain_identity(TemplatesState& state, const std::vector<latex::ToolchainEntry>& programs,
                                       const std::filesystem::path& temp_dir, const runtime::ShutdownSignal& shutdown);

// "preview-v1:<id>:<revision>:<identity>".
std::string cache_key(std::string_view id, std::string_view revision, std::string_view identity);

// The PDF's bytes.
Result<std::string> preview(const Backend& backend, std::string_view id, std::string_view revision, bool retry,
                            const PreviewTools& tools = {});

}  // namespace lumora::templates
