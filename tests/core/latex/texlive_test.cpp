// End to end with the TeX Live of the machine: a project with a bibliography
// and an \include'd chapter compiles through the project service, SyncTeX
// jumps there and back, and the PDF is found again after a restart.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/backend.h"
#include "core/latex/passes.h"
#include "core/latex/state.h"
#include "core/latex/tools.h"
#include "core/process/process.h"
#include "core/projects/paths.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

bool have_texlive() {
  for (const char* tool : {"pdflatex", "bibtex"})
    if (!find_texlive_binary(tool).ok()) return false;
  return true;
}

using testing::bytes_of;
using testing::service;

TEST(TexLive, BibliographyIncludeSynctexRoundTripAndRestart) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("thesis");
  fs::copy(testing::source_dir() / "tests/fixtures/latex/bibchapter", root, fs::copy_options::recursive);
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();

  auto compiled = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  const std::string pdf = bytes_of(compiled.value);
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  // Three passes with BibTeX resolved the citation.
  EXPECT_TRUE(fs::exists(root / ".lumora/build/main.bbl"));
  EXPECT_EQ(testing::read_file(root / ".lumora/build/main.log").find("undefined"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "main.aux"));  // the project's own folder stays clean
  // The new SyncTeX data is indexed without waiting for a first jump.
  EXPECT_TRUE(testing::eventually(
      [&] { return t.backend.state<LatexCompilerState>().synctex.holds(fs::canonical(root) / ".lumora/build/main.synctex.gz"); }));

  const std::string line = "This chapter line is where the forward search starts.";
  auto forward = service(t.table, t.backend, id, "synctex_view",
                         Json{{"mainFile", "main.tex"},
                              {"filePath", "chapters/ch1.tex"},
                              {"line", 2},
                              {"sourceLine", "  " + line + "\t"},
                              {"pdfRevision", projects::revision(pdf)}});
  ASSERT_TRUE(forward.ok) << forward.error.dump();
  ASSERT_TRUE(forward.value.is_object()) << forward.value.dump();
  EXPECT_EQ(forward.value["file"], "chapters/ch1.tex");
  EXPECT_EQ(forward.value["line"], 2);
  EXPECT_EQ(forward.value["page"], 2);  // \include starts the chapter on a new page
  const double x = forward.value["x"].get<double>() + forward.value["w"].get<double>() / 2;
  const double y = forward.value["y"].get<double>() + forward.value["h"].get<double>() / 2;
  EXPECT_GT(forward.value["w"].get<double>(), 0);

  auto inverse = service(t.table, t.backend, id, "synctex_edit", Json{{"page", 2}, {"x", x}, {"y", y}});
  ASSERT_TRUE(inverse.ok) << inverse.error.dump();
  EXPECT_EQ(inverse.value.dump(), R"({"column":0,"file":"chapters/ch1.tex","line":2})");

  // A stale PDF revision gives no box.
  auto stale = service(t.table, t.backend, id, "synctex_view",
                       Json{{"mainFile", "main.tex"},
                            {"filePath", "chapters/ch1.tex"},
                            {"line", 2},
                            {"sourceLine", line},
                            {"pdfRevision", projects::revision("another pdf")}});
  ASSERT_TRUE(stale.ok);
  EXPECT_TRUE(stale.value.is_null());

  // Restart: build records live in memory only; the PDF on disk is found again.
  t.backend.shutdown();
  auto restarted = Backend::open(
      BackendConfig{t.sandbox.path("data"), t.sandbox.path("home"), t.sandbox.path("temp")}, EventSink{});
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  const dispatch::CommandTable table = core_commands(*restarted);
  auto no_record = service(table, *restarted, id, "synctex_edit", Json{{"page", 2}, {"x", x}, {"y", y}});
  EXPECT_EQ(no_record.error, "No build found for this project");
  auto loaded = service(table, *restarted, id, "load_existing_pdf", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(loaded.ok) << loaded.error.dump();
  EXPECT_EQ(bytes_of(loaded.value), pdf);
  auto again = service(table, *restarted, id, "synctex_edit", Json{{"page", 2}, {"x", x}, {"y", y}});
  ASSERT_TRUE(again.ok) << again.error.dump();
  EXPECT_EQ(again.value["file"], "chapters/ch1.tex");
  restarted->shutdown();
}

TEST(TexLive, ATableOfContentsThatGrowsByAPageEndsWithCorrectPageReferences) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("toc");
  // Pass 1 has no contents, pass 2 a contents of more than a page, which
  // moves the target from page 2 further on: only a third pass prints the
  // right page.
  // The \write at shipout records the page the target really lands on.
  std::string sections;
  for (int i = 1; i <= 70; ++i) sections += "\\section{Section " + std::to_string(i) + "}\nText.\n";
  t.sandbox.write_file("toc/main.tex", "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n\\newpage\n"
                                       "\\section{Target}\\label{target}\\write-1{REALPAGE \\thepage}\n"
                                       "The target is on page \\pageref{target}.\n" +
                                           sections + "\\end{document}\n");
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto compiled = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();

  const std::string log = testing::read_file(root / ".lumora/build/main.log");
  EXPECT_FALSE(log_requests_rerun(log)) << log;
  const auto real = log.find("REALPAGE ");
  ASSERT_NE(real, std::string::npos);
  const std::string page = log.substr(real + 9, log.find_first_not_of("0123456789", real + 9) - real - 9);
  EXPECT_GT(std::stoi(page), 2);
  // The reference the last pass printed is the one it read from the .aux.
  EXPECT_TRUE(testing::file_contains(root / ".lumora/build/main.aux", "\\newlabel{target}{{1}{" + page + "}}"));
}

TEST(TexLive, ErrorsInTheDocumentAreReportedWithTheirLogContext) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("broken");
  t.sandbox.write_file("broken/main.tex",
                       "\\documentclass{article}\n\\begin{document}\nText \\undefinedmacro\n\\end{document}\n");
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto answer = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(answer.ok);
  const std::string error = answer.error.get<std::string>();
  EXPECT_TRUE(error.starts_with("Compilation failed (TeX Live/pdflatex)\n\n")) << error;
  EXPECT_NE(error.find("! Undefined control sequence."), std::string::npos) << error;
  EXPECT_NE(error.find("---- LaTeX log context ----"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(root / ".lumora/build/main.pdf"));
}

// The report's errors section, one line per "!" error of the last pass, each
// at the file and line it comes from: a chapter brought in by \input, the
// main file after it, and a missing package at the line that loads it
// (TeX itself names the next line, where it stopped reading ahead).
TEST(TexLive, EachErrorIsListedOnceAtItsFileAndLine) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  struct Case {
    std::string main;
    std::string section;
  };
  const Case cases[] = {
      {"\\documentclass{article}\n\\begin{document}\n\\input{chapters/intro}\nAfter \\alsobad.\n\\end{document}\n",
       "---- Errors ----\n"
       "chapters/intro.tex:2: Undefined control sequence.\n    Text with \\badmacro{} inside.\n"
       "main.tex:4: Undefined control sequence.\n    After \\alsobad."},
      {"\\documentclass{article}\n\\usepackage{nonexistentpkg}\n\\begin{document}\nText.\n\\end{document}\n",
       "---- Errors ----\nmain.tex:2: LaTeX Error: File `nonexistentpkg.sty' not found.\n    \\usepackage{nonexistentpkg}"},
  };
  for (const Case& c : cases) {
    testing::TestBackend t;
    const fs::path root = t.sandbox.make_dir("paper");
    t.sandbox.write_file("paper/main.tex", c.main);
    t.sandbox.write_file("paper/chapters/intro.tex", "\\section{Intro}\nText with \\badmacro{} inside.\n");
    const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
    auto answer = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
    ASSERT_FALSE(answer.ok);
    const std::string error = answer.error.get<std::string>();
    const auto at = error.find(kErrorsHeading);
    ASSERT_NE(at, std::string::npos) << error;
    const auto end = error.find("\n\n", at);
    EXPECT_EQ(error.substr(at, end == std::string::npos ? std::string::npos : end - at), c.section) << error;
  }
}

// Showing a heading's line in the PDF marks the whole heading: its number
// and its title are boxes of their own.
TEST(TexLive, TheBoxOfAHeadingLineHoldsNumberAndTitle) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("heading");
  t.sandbox.write_file("heading/main.tex",
                       "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\section{Introduction to the subject}\\label{sec:intro}\n"
                       "Some text.\\footnote{A note.}\n\\end{document}\n");
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto compiled = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  const std::string pdf = bytes_of(compiled.value);
  auto view = [&](std::uint32_t line, std::string_view text) {
    auto answer = service(t.table, t.backend, id, "synctex_view",
                          Json{{"mainFile", "main.tex"}, {"filePath", "main.tex"}, {"line", line}, {"sourceLine", text},
                               {"pdfRevision", projects::revision(pdf)}});
    EXPECT_TRUE(answer.ok && answer.value.is_object()) << answer.value.dump();
    return answer.value;
  };
  // "1 Introduction to the subject" at 14.4 pt is well over 150 pt wide; the number alone under 10.
  const Json heading = view(4, "\\section{Introduction to the subject}\\label{sec:intro}");
  EXPECT_GT(heading["w"].get<double>(), 150) << heading.dump();
  EXPECT_LT(heading["h"].get<double>(), 30) << heading.dump();
  // The footnote mark's line: its text line only, not the note at the foot of the page.
  const Json text = view(5, "Some text.\\footnote{A note.}");
  EXPECT_LT(text["h"].get<double>(), 30) << text.dump();
}

TEST(TexLive, DetectTexliveReportsTheInstallation) {
  if (!have_texlive()) GTEST_SKIP() << "TeX Live is not installed";
  testing::TestBackend t;
  auto status = t.ok("detect_texlive");
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["engines"][0], "pdflatex");
  EXPECT_TRUE(status["version"].get<std::string>().starts_with("pdfTeX")) << status.dump();
  // Unguarded: it still answers once shutdown has begun.
  t.backend.shutdown();
  EXPECT_EQ(t.ok("detect_texlive")["available"], true);
}

// The set-up installs the standard fonts: hyperref's link marks under xelatex
// need Zapf Dingbats (texlive-fonts-recommended), which once failed the build.
TEST(TexLive, XelatexWithHyperrefCompiles) {
  if (!have_texlive() || !process::find_in_path("xelatex", std::getenv("PATH") ? std::getenv("PATH") : ""))
    GTEST_SKIP() << "xelatex is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("xe");
  t.sandbox.write_file("xe/main.tex",
                       "% !TEX program = xelatex\n\\documentclass{article}\n\\usepackage{hyperref}\n"
                       "\\begin{document}\nSee \\href{https://example.org}{a link}.\n\\end{document}\n");
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto answer = service(t.table, t.backend, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  EXPECT_TRUE(bytes_of(answer.value).starts_with("%PDF-"));
}

}  // namespace
}  // namespace lumora::latex
