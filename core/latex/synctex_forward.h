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

// Blocking. `pdf_revision` is the revision of the PDF the page displays;
// `source_line` the text the editor shows on `line`. With a cache, SyncTeX
// data of an unchanged file is not decompressed again.
Result<std::optional<SourceBox>> synctex_view(const std::filesystem::path& root, std::string_view main_file,
                                              std::string_view file_path, std::uint32_t line,
                                              std::string_view source_line, std::string_view pdf_revision,
                                              SynctexCache* cache = nullptr);

// The SyncTeX text beside a PDF (".synctex.gz" before ".synctex"), nothing
// when neither exists; errors carry the system's or the decoder's text.
Result<std::optional<std::shared_ptr<const std::string>>> read_synctex_beside(const std::filesystem::path& pdf_path,
                                                                              SynctexCache* cache = nullptr);

}  // namespace lumora::latex
