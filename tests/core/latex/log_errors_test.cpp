// The errors of a TeX log: one per "!" error, at the file of the log's
// open-file nesting and the line of its "l.<n>".
#include "core/latex/log_errors.h"

#include <gtest/gtest.h>

namespace lumora::latex {
namespace {

// Checks how log_errors reads a pdfTeX log and how errors_section prints the result, then how
// place_missing_files corrects the line of a missing package. Each row of error_cases pairs a log,
// put together from a shared banner and error pieces, with the exact text expected, and one
// parameterized test runs both functions over it. The last test skips the log: it hands ready
// LogError values to place_missing_files, with a callback that supplies the source text.
struct ErrorCase {
  // Becomes part of the gtest name, so it must be unique in the table and hold no spaces or
  // punctuation.
  const char* name;
  std::string log;
  std::string section;
};

// Pieces of real pdfTeX logs, cut down.
std::vector<ErrorCase> error_cases() {
  // Leaves main.tex open and article.cls closed again, so an error placed straight after it
  // belongs to main.tex. The bracketed words of the first line name no file and must not be taken
  // for one.
  const std::string banner =
      "This is pdfTeX, Version 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian) (preloaded format=pdflatex)\n"
      "entering extended mode\n**main.tex\n(./main.tex\nLaTeX2e <2022-11-01> patch level 1\n"
      "(/usr/share/texlive/texmf-dist/tex/latex/base/article.cls\nDocument Class: article\n)\n";
  const std::string undefined =
      "! Undefined control sequence.\nl.3 One \\undefinedcommand\n                          here.\n"
      "The control sequence at the end of the top line\nof your error message was never \\def'ed. If you have\n"
      "misspelled it (e.g., `\\hobx'), type `I' and the correct\n\n";
  // A file name longer than the rest of a 79-character line goes on the next.
  const std::string cut = " (./chapters/a-ve";
  // `cut` has 17 characters, so 62 x's bring the row to exactly 79, where pdfTeX breaks its log
  // lines by default. The two halves must be joined to give the full name.
  const std::string wrapped_open = std::string(79 - cut.size(), 'x') + cut + "\nry-long-name.tex\n";
  // Some rows guard easily broken rules. The `)` characters in the text after the Overfull warning
  // must not close main.tex. The `(inputenc)` prefix of a continued message is dropped. In the
  // missing package row the later `!` lines add no entries, but the `l.3` after them supplies the
  // line. An emergency stop without an `l.` line is printed without file or line, though main.tex
  // is open, and takes the text of its `***` line.
  return {
      {"NoErrorsNoSection", banner + "Output written on main.pdf (1 page).\n)\n", ""},
      {"TheBannerIsNoError", banner + undefined + ")\n",
       "---- Errors ----\nmain.tex:3: Undefined control sequence.\n    One \\undefinedcommand here."},
      {"ContextLinesOfTheMathError",
       banner + "LaTeX Font Info:    External font `cmex10' loaded for size\n(Font)              <7> on input line 4.\n"
                "! Missing $ inserted.\n<inserted text> \n                $\nl.5 \\end{document}\n                  \n"
                "I've inserted a begin-math/end-math symbol since I think\nyou left one out.\n\n)\n",
       "---- Errors ----\nmain.tex:5: Missing $ inserted.\n    \\end{document}"},
      {"AnInputFileWhileItIsOpenAndTheMainFileAfter",
       banner + "(./chapters/intro.tex\n" + undefined + ")\n" + undefined + ")\n",
       "---- Errors ----\nchapters/intro.tex:3: Undefined control sequence.\n    One \\undefinedcommand here.\n"
       "main.tex:3: Undefined control sequence.\n    One \\undefinedcommand here."},
      {"AFileNameBrokenAtTheLineWidth", banner + wrapped_open + undefined,
       "---- Errors ----\nchapters/a-very-long-name.tex:3: Undefined control sequence.\n    One \\undefinedcommand here."},
      {"ParenthesesThatAreNoFilesAndBoxWarnings",
       banner + "(see the transcript file) (Font) (1.5pt too wide)\n"
                "Overfull \\hbox (15.0pt too wide) in paragraph at lines 3--4\n[]\\OT1/cmr/m/n/10 text ) with ) closers\n\n" +
           undefined,
       "---- Errors ----\nmain.tex:3: Undefined control sequence.\n    One \\undefinedcommand here."},
      {"APackageErrorOverTwoLines",
       banner + "! Package inputenc Error: Unicode character \xc3\xbc (U+FC)\n(inputenc)                not set up for use with LaTeX.\n\n"
                "See the inputenc package documentation for explanation.\nType  H <return>  for immediate help.\n ...  \n   \n"
                "l.7 B\xc3\xbc\n    cher\n\n",
       "---- Errors ----\nmain.tex:7: Package inputenc Error: Unicode character \xc3\xbc (U+FC) not set up for use with LaTeX.\n"
       "    B\xc3\xbc" "cher"},
      {"AMissingFileTakesTheLineOfTheStopThatFollows",
       banner + "\n! LaTeX Error: File `nonexistentpkg.sty' not found.\n\nType X to quit or <RETURN> to proceed,\n"
                "or enter new name. (Default extension: sty)\n\nEnter file name: \n! Emergency stop.\n<read *> \n         \n"
                "l.3 \\begin\n          {document}^^M\n*** (cannot \\read from terminal in nonstop modes)\n\n \n"
                "!  ==> Fatal error occurred, no output PDF file produced!\n",
       "---- Errors ----\nmain.tex:3: LaTeX Error: File `nonexistentpkg.sty' not found.\n    \\begin{document}"},
      {"AnEmergencyStopAloneIsAnError",
       banner + "! Emergency stop.\n<*> main.tex\n            \n*** (job aborted, no legal \\end found)\n\n",
       "---- Errors ----\nEmergency stop. (job aborted, no legal \\end found)"},
      {"ALatexErrorWithItsHelpFirst",
       banner + "! LaTeX Error: Environment foo undefined.\n\nSee the LaTeX manual or LaTeX Companion for explanation.\n"
                "Type  H <return>  for immediate help.\n ...                                              \n"
                "                                                  \nl.4 \\begin{foo}\n               \n"
                "Your command was ignored.\nType  I <command> <return>  to replace it with another command,\n"
                "or  <return>  to continue without it.\n\n",
       "---- Errors ----\nmain.tex:4: LaTeX Error: Environment foo undefined.\n    \\begin{foo}"},
  };
}

class LogErrorCases : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LogErrorCases, ListsEachErrorOnce) { EXPECT_EQ(errors_section(log_errors(GetParam().log)), GetParam().section); }

INSTANTIATE_TEST_SUITE_P(Logs, LogErrorCases, ::testing::ValuesIn(error_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LogErrors, AMissingPackageIsPlacedAtTheLineThatLoadsIt) {
  std::vector<LogError> errors{{"main.tex", 3, "LaTeX Error: File `tikz.sty' not found.", "\\begin{document}"},
                               {"main.tex", 9, "Undefined control sequence.", "\\foo"}};
  // tikz comes second in the list, after a comma and a space. The excerpt expected below is the
  // whole source line, with its % comment.
  const std::string source = "\\documentclass{article}\n\\usepackage{amsmath, tikz} % drawings\n\\begin{document}\n";
  // The return type is spelled out because the two returns have different types, a string and
  // nullopt, and deduction would fail.
  place_missing_files(errors, [&](std::string_view file) -> std::optional<std::string> {
    if (file == "main.tex") return source;
    return std::nullopt;
  });
  EXPECT_EQ(errors[0].line, 2u);
  EXPECT_EQ(errors[0].excerpt, "\\usepackage{amsmath, tikz} % drawings");
  EXPECT_EQ(errors[1].line, 9u);
  // Without the source the log's own line stays.
  std::vector<LogError> unread{errors[0]};
  unread[0].line = 3;
  place_missing_files(unread, [](std::string_view) { return std::nullopt; });
  EXPECT_EQ(unread[0].line, 3u);
}

}  // namespace
}  // namespace lumora::latex
