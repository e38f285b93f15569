// Inverse search: from a point clicked on a page of the project's last built
// or loaded PDF to the source file and line of the nearest SyncTeX record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/latex/state.h"
#include "core/latex/synctex_parser.h"

namespace lumora::latex {

inline constexpr std::string_view kNoBuildFound = "No build found for this project";
inline constexpr std::string_view kNoSynctexData = "No synctex data found. Recompile with synctex enabled.";
inline constexpr std::string_view kFailedToReadSynctexGz = "Failed to read synctex.gz: ";
inline constexpr std::string_view kFailedToDecompress = "Failed to decompress synctex: ";
inline constexpr std::string_view kFailedToReadSynctex = "Failed to read synctex: ";
inline constexpr std::string_view kCouldNotResolve = "Could not resolve source location";
inline constexpr std::string_view kSynctexPanicked = "Synctex task panicked: ";

// The answer; its file is relative to the build record's folder when the
// SyncTeX data names it inside that folder.
using SynctexResult = SynctexAnswer;
// {"column", "file", "line"}.
Json synctex_result_value(const SynctexResult& result);

// Blocking. Reads the build record of `root` (written by the project's last
// compile or load), then the SyncTeX data beside that PDF.
Result<SynctexResult> synctex_edit(LatexCompilerState& state, std::string_view root, std::uint32_t page, double x,
                                   double y);

// The search alone, over the two candidate files.
Result<SynctexAnswer> search_synctex(const std::filesystem::path& compressed, const std::filesystem::path& plain,
                                     std::uint32_t page, double x, double y, SynctexCache* cache = nullptr);

}  // namespace lumora::latex
