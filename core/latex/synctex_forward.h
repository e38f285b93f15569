// Forward search: from a line of a source file to the box it produced in the
// PDF on screen, or nothing when that PDF or line has changed since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/latex/synctex_cache.h"
#include "core/latex/synctex_parser.h"

namespace lumora::latex {

inline constexpr std::string_view kInvalidPdfDirectory = "Invalid PDF directory";

// A line that produced nothing of its own (a comment, a blank line, a macro
// argument's first line, an environment's \begin) answers with the nearest
// line of the same file that did, looking this many lines either way at
// most, the following line before the preceding one at equal distance: the
// synctex tool answers so.
inline constexpr std::uint32_t kForwardSearchLines = 100;

// Blocking. `pdf_revision` is the revision of the PDF the page displays;
// `source_line` the text the editor shows on `line`. With a cache, SyncTeX
// data of an unchanged file is not decompressed again.
Result<std::optional<SourceBox>> synctex_view(const std::filesystem::path& root, std::string_view main_file,
                                              std::string_view file_path, std::uint32_t line,
                                              std::string_view source_line, std::string_view pdf_revision,
                                              SynctexCache* cache = nullptr);

// The index of the SyncTeX data beside a PDF (".synctex.gz" before
// ".synctex"), nothing when neither exists; errors carry the system's or the
// decoder's text.
Result<std::optional<SynctexCache::Index>> read_synctex_beside(const std::filesystem::path& pdf_path,
                                                              SynctexCache* cache = nullptr);

// The box for `line` of `file` once the PDF and the line are known to be
// current, from the candidates named relative to the PDF's folder and, when
// it differs, to the project root. Records of a paragraph's packing do not
// count as the line's own. The nearest line that has candidates answers (see
// kForwardSearchLines); among its boxes the lowest page wins (so a file read
// twice answers from its first copy), then the box holding most of the
// line's records (the text line where it is typeset, rather than a line that
// only holds a record TeX read ahead), then the topmost, then the one found
// first. The answer spans the boxes of the line beside the chosen one on its
// typeset line (a heading's number and title together), never across text
// of another source line nor over a box of several lines.
std::optional<SourceBox> forward_box(const SynctexIndex& index, const std::filesystem::path& pdf_dir,
                                     const std::filesystem::path& root, std::string_view file, std::uint32_t line);
// The same answer from a scan of the text, the reference the index is held to.
std::optional<SourceBox> forward_box_by_scan(std::string_view text, const std::filesystem::path& pdf_dir,
                                             const std::filesystem::path& root, std::string_view file,
                                             std::uint32_t line);

}  // namespace lumora::latex
