// The errors of a TeX log as a reader wants them: one per "!" error, each
// with the source file TeX was reading (from the log's open-file nesting) and
// the line it gives ("l.<n>"), without the banner and the engine's chatter.
// The failure report lists them in a section of its own, which the page turns
// into rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::latex {

inline constexpr std::string_view kErrorsHeading = "---- Errors ----";

struct LogError {
  std::string file;        // as TeX opened it, without a leading "./"; empty when unknown
  std::uint32_t line = 0;  // 1-based; 0 when the log gives none
  std::string message;     // the "!" line without the "!"
  std::string excerpt;     // the source text TeX showed at "l.<n>"
};

// Every "!" error of the log in order. An "Emergency stop." that only ends
// the run after an earlier error is not one of its own: it lends its line to
// the error before it when that one has none.
std::vector<LogError> log_errors(std::string_view log);

// The text of a project file the log names (relative to the build folder),
// or nothing.
using SourceReader = std::function<std::optional<std::string>(std::string_view file)>;

// TeX reports a missing package or input file at the line where it stopped
// reading ahead, often the next one: the line that asks for the file is the
// one to show.
void place_missing_files(std::vector<LogError>& errors, const SourceReader& read);

// "---- Errors ----" and a line per error, "<file>:<line>: <message>" (the
// message alone when the place is unknown), each followed by its excerpt
// indented by four blanks; empty for no errors.
std::string errors_section(const std::vector<LogError>& errors);

}  // namespace lumora::latex
