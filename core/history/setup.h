// Making sure a project has a usable repository before anything is recorded:
// find it, migrate one of the legacy private history folders of older
// versions into the project's `.git`, or create one; keep the system's own
// folders out of Git; and record the initial document on an unborn branch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/history/capture.h"
#include "core/history/repository.h"

namespace lumora::history {

inline constexpr std::string_view kExistingGitBroken =
    "Existing .git cannot be opened; repair it before using document history";
inline constexpr std::string_view kCorruptLegacyHistory = "Corrupt legacy history repo: ";
inline constexpr std::string_view kMigrationFailed = "History migration failed: ";
inline constexpr std::string_view kLegacyHistoryRefused =
    "Legacy history is a link or lies outside the project; it was left as it is: ";
inline constexpr std::string_view kInitialMessage = "docs(history): initial document";
inline constexpr std::string_view kInitialOperation = "initial";

// The lines appended to the project's .gitignore when a repository is
// created. Build output only: the build folder lies in .lumora/, and a PDF
// beside its .tex source is left out by the history's own rule (capture.h);
// a PDF the user put in the project is part of the document.
inline constexpr std::string_view kIgnoreBlock =
    "\n# codex-lumora\n.dazazuridur/\n.radeverovuru/\n.lumora/\n*.aux\n*.log\n*.out\n*.toc\n*.lof\n*.lot\n"
    "*.fls\n*.fdb_latexmk\n*.synctex*\n*.bbl\n*.blg\n*.bcf\n*.run.xml\n.env*\nnode_modules/\nvenv/\n__pycache__/\n";

// `baseline` is the content to record as the initial document; without it
// the project is captured. A legacy history folder is migrated only when it
// and its Git folder lie inside the project, reached without a link, and
// only its objects and references (with HEAD and the reference logs) come
// along: never its hooks or settings.
Status initialize(const Location& location, std::optional<FileMap> baseline);

// Whether a legacy history folder counts as empty (no entry, or only an
// empty `.git` folder).
Result<bool> empty_legacy_history(const std::filesystem::path& folder);

// `.gitignore` text with the "*.pdf" line of an ignore block of earlier
// versions taken out; every other line stays as it is.
std::string correct_ignore_text(std::string_view text);

// The three lines that keep the internal folders out of Git, for a document
// at `prefix` of the work tree ("/my\ paper/.lumora/").
std::string exclude_line(std::string_view prefix, std::string_view folder);

}  // namespace lumora::history
