// Tool lookup, the child search path, engine detection and the bibliography
// decision.
#include "core/latex/tools.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/projects/paths.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// Checks how the LaTeX code picks an engine from source text, finds programs, reports an installed
// TeX and chooses between bibtex and biber. Engine and bibliography rules run as tables of named
// cases, while the lookup tests write small programs into a Sandbox and compare the returned paths
// with them. ToolLookup carries the search path, the fixed folders and an optional login shell, so
// those tests do not depend on what the machine has installed. The preview toolchain takes only
// the source text, so its test replaces PATH instead.
struct EngineCase {
  const char* name;
  std::string source;
  Engine expected;
};

std::string lines_then(int blank_lines, const std::string& last) {
  std::string text;
  for (int i = 0; i < blank_lines; ++i) text += "text\n";
  return text + last;
}

class EngineDetection : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineDetection, ReadsTheMagicLine) { EXPECT_EQ(detect_tex_engine(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    MagicLines, EngineDetection,
    ::testing::Values(EngineCase{"XeLaTeXMixedCase", "% !TEX program = XeLaTeX\n\\documentclass{article}", Engine::xelatex},
                      EngineCase{"NoSpaces", "%!TEX program=lualatex\n", Engine::lualatex},
                      EngineCase{"LatexMeansPdflatex", "% !TEX program = latex\n", Engine::pdflatex},
                      EngineCase{"CarriageReturn", "% !TEX program = pdflatex\r\n", Engine::pdflatex},
                      EngineCase{"TsProgramIsPassedOver", "% !TEX TS-program = xelatex\n", Engine::unspecified},
                      EngineCase{"LowerCaseTexMarkerIsPassedOver", "% !TeX program = xelatex\n", Engine::unspecified},
                      EngineCase{"TwentiethLineCounts", lines_then(19, "% !TEX program = xelatex"), Engine::xelatex},
                      EngineCase{"TwentyFirstLineIsNotRead", lines_then(20, "% !TEX program = xelatex"),
                                 Engine::unspecified},
                      EngineCase{"FirstValueDecides",
                                 "\\relax\n% !TEX program = context\n% !TEX program = xelatex\n", Engine::unspecified},
                      EngineCase{"LaterLineAfterANonMagicComment", "% a comment\n% !TEX program = lualatex\n",
                                 Engine::lualatex},
                      EngineCase{"NoMagicLine", "\\documentclass{article}\n", Engine::unspecified}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Detection may return unspecified, but a program still has to run, so both the program name and
// the label fall back to pdflatex.
TEST(EngineNames, UnspecifiedUsesPdflatex) {
  EXPECT_EQ(engine_program(Engine::unspecified), "pdflatex");
  EXPECT_EQ(engine_label(Engine::unspecified), "TeX Live/pdflatex");
  EXPECT_EQ(engine_label(Engine::lualatex), "TeX Live/lualatex");
}

TEST(TexliveEnvPath, PrefixesTheProgramFolderUnlessMentioned) {
  EXPECT_EQ(texlive_env_path("/Library/TeX/texbin/pdflatex", "/usr/bin:/bin"), "/Library/TeX/texbin:/usr/bin:/bin");
  // The folder /usr/bin is already in the search path, so nothing is put in front and the path
  // comes back unchanged.
  EXPECT_EQ(texlive_env_path("/usr/bin/pdflatex", "/usr/bin:/bin"), "/usr/bin:/bin");
  // A substring of a longer folder name counts as mentioned.
  EXPECT_EQ(texlive_env_path("/opt/tex/pdflatex", "/opt/tex/bin:/bin"), "/opt/tex/bin:/bin");
  // The separator is added even when the inherited path is empty, which leaves a trailing colon.
  EXPECT_EQ(texlive_env_path("/opt/tex/pdflatex", ""), "/opt/tex:");
  // A bare program name has no folder part, so there is nothing to prefix.
  EXPECT_EQ(texlive_env_path("pdflatex", "/bin"), "/bin");
}

TEST(ToolLookup, PathFirstThenFixedFoldersThenLoginShell) {
  Sandbox sandbox;
  // pdflatex exists both on the path and in a fixed folder, so the result shows which wins; bibtex
  // exists only in the fixed folder and shows the fallback.
  const fs::path in_path = sandbox.write_file("path/pdflatex", "#!/bin/sh\n");
  fs::permissions(in_path, fs::perms::owner_all);
  const fs::path fixed = sandbox.write_file("fixed/pdflatex", "");  // any entry counts there
  const fs::path fixed_bibtex = sandbox.write_file("fixed/bibtex", "");

  // The folder "nothing" is never created, so the search has to move past it to reach "fixed".
  // With no login shell given, a name missing from both places ends in the not-found error.
  ToolLookup lookup{sandbox.path("path").native(), {sandbox.path("nothing"), sandbox.path("fixed")}, std::nullopt};
  EXPECT_EQ(find_texlive_binary("pdflatex", lookup).value(), in_path);
  EXPECT_EQ(find_texlive_binary("bibtex", lookup).value(), fixed_bibtex);
  auto missing = find_texlive_binary("biber", lookup);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "biber" + std::string(kNotFoundSuffix));
}

TEST(ToolLookup, AsksTheLoginShellForFixedNamesOnly) {
  Sandbox sandbox;
  const fs::path biber = sandbox.write_file("elsewhere/biber", "");
  // A stand-in login shell that answers `command -v` from its own table,
  // after printing what a chatty profile might.
  const fs::path shell = sandbox.write_file(
      "shell.sh", "#!/bin/sh\necho 'Welcome!'\ncase \"$2\" in 'command -v biber') echo '" + biber.native() +
                      "';; *) exit 1;; esac\n");
  fs::permissions(shell, fs::perms::owner_all);
  // An empty path and no fixed folders leave the shell as the only source of an answer.
  ToolLookup lookup{"", {}, shell.native()};
  EXPECT_EQ(find_texlive_binary("biber", lookup).value(), biber);
  EXPECT_FALSE(find_texlive_binary("bibtex", lookup).ok());
  // A name outside the fixed list never reaches the shell.
  EXPECT_FALSE(find_texlive_binary("biber; rm -rf x", lookup).ok());
}

TEST(DetectTexlive, ReportsNothingWithoutEngines) {
  Sandbox sandbox;
  TexliveStatus status = detect_texlive(ToolLookup{sandbox.make_dir("empty").native(), {}, std::nullopt});
  EXPECT_FALSE(status.available);
  EXPECT_TRUE(status.engines.empty());
  EXPECT_FALSE(status.version.has_value());
  // The version key stays in the JSON as null when no engine was found, so a reader can rely on
  // all three keys.
  EXPECT_EQ(OrderedJson(status).dump(), R"({"available":false,"engines":[],"version":null})");
}

TEST(DetectTexlive, FirstLineOfTheVersionOutput) {
  Sandbox sandbox;
  const fs::path dir = sandbox.make_dir("tex");
  // The shell's printf turns the escapes into a real carriage return and newline. The version must
  // therefore lose the "\r" as well as the second line.
  const fs::path pdflatex = sandbox.write_file("tex/pdflatex", "#!/bin/sh\nprintf 'pdfTeX 3.14\\r\\nmore\\n'\n");
  fs::permissions(pdflatex, fs::perms::owner_all);
  TexliveStatus status = detect_texlive(ToolLookup{dir.native(), {}, std::nullopt});
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.engines, std::vector<std::string>{"pdflatex"});
  EXPECT_EQ(status.version, "pdfTeX 3.14");
}

TEST(PreviewToolchain, EngineOfTheSourceThenBothBibliographyTools) {
  Sandbox sandbox;
  testing::FakeTexBin bin(sandbox);
  // The fake tools come first on PATH, so they win over any TeX installed in the system folders
  // behind them.
  testing::ScopedEnv path("PATH", bin.dir.native() + ":/usr/bin:/bin");
  auto toolchain = preview_toolchain("% !TEX program = lualatex\n");
  ASSERT_TRUE(toolchain.ok()) << toolchain.error();
  // A fatal check, because the lines below index the entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(toolchain->size(), 3u);
  EXPECT_EQ((*toolchain)[0].name, "lualatex");
  EXPECT_EQ((*toolchain)[0].path, bin.dir / "lualatex");
  EXPECT_EQ((*toolchain)[1].name, "bibtex");
  EXPECT_EQ((*toolchain)[1].path, bin.dir / "bibtex");
  EXPECT_EQ((*toolchain)[2].name, "biber");
  EXPECT_EQ((*toolchain)[2].path, bin.dir / "biber");
}

// File names are relative to the work folder and may contain subfolders, as in chapters/ch1.aux.
struct BibCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  BibTool expected;
};

class BibliographyDecision : public ::testing::TestWithParam<BibCase> {};

TEST_P(BibliographyDecision, Decides) {
  Sandbox sandbox;
  for (const auto& [name, content] : GetParam().files) sandbox.write_file("work/" + name, content);
  // The NothingAtAll case writes no files, so without this line its work folder would not exist.
  sandbox.make_dir("work");
  auto tool = generated_bib_tool(sandbox.path("work"), "main");
  ASSERT_TRUE(tool.ok()) << tool.error();
  EXPECT_EQ(*tool, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    AuxFiles, BibliographyDecision,
    ::testing::Values(
        BibCase{"NothingAtAll", {}, BibTool::none},
        BibCase{"BibdataInMainAux", {{"main.aux", "\\relax\n  \\bibdata{refs}\n"}}, BibTool::bibtex},
        BibCase{"BibdataInAnInputFile",
                {{"main.aux", "\\@input{chapters/ch1.aux}\n"}, {"chapters/ch1.aux", "\\bibdata{refs}\n"}},
                BibTool::bibtex},
        BibCase{"MissingInputFileIsPassedOver", {{"main.aux", "\\@input{gone.aux}\n\\relax\n"}}, BibTool::none},
        BibCase{"InputsThatIncludeEachOther",
                {{"main.aux", "\\@input{a.aux}\n"}, {"a.aux", "\\@input{b.aux}\n"}, {"b.aux", "\\@input{a.aux}\n"}},
                BibTool::none},
        BibCase{"ControlFileWins", {{"main.aux", "\\bibdata{refs}\n"}, {"main.bcf", "<bcf/>"}}, BibTool::biber},
        BibCase{"InputWithoutAuxExtensionIsIgnored",
                {{"main.aux", "\\@input{other.tex}\n"}, {"other.tex", "\\bibdata{x}\n"}}, BibTool::none}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The outside file is not created here, so the refusal comes from the path itself. A missing input
// inside the folder is merely passed over, as the table above shows.
TEST(BibliographyDecision, InputLeavingTheFolderIsRefused) {
  Sandbox sandbox;
  sandbox.write_file("work/main.aux", "\\@input{../outside.aux}\n");
  auto tool = generated_bib_tool(sandbox.path("work"), "main");
  ASSERT_FALSE(tool.ok());
  EXPECT_EQ(tool.error(), projects::kExpectedRelativePath);
}

TEST(BibliographyDecision, UnreadableAuxFileIsAnError) {
  Sandbox sandbox;
  sandbox.make_dir("work/main.aux");  // a folder cannot be read as a file
  auto tool = generated_bib_tool(sandbox.path("work"), "main");
  ASSERT_FALSE(tool.ok());
  // The error is a fixed prefix followed by the system's own text for the failed read. A main.aux
  // that does not exist is no error and gives none.
  EXPECT_EQ(tool.error(), std::string(kCannotReadAux) + "Is a directory");
}

}  // namespace
}  // namespace lumora::latex
