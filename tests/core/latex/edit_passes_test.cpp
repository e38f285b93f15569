// The passes an edit costs, with the TeX Live of the machine: after each
// edit of a document already built, exactly the engine passes and tools that
// edit needs run, and the build ends clean (nothing undefined, no rerun
// asked for) with what a build from scratch writes.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/latex/passes.h"
#include "core/latex/tools.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

bool have(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (!find_texlive_binary(tool).ok()) return false;
  return true;
}

// Runs the passes over `work`; gives the programs run, by name.
std::vector<std::string> build(const fs::path& work, Status* outcome = nullptr) {
  std::vector<std::string> runs;
  const ProgramRunner runner = [&](const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    runs.push_back(program.filename().native());
    return run_plain_program(program, args, cwd, nullptr);
  };
  Status done = compile_with_texlive_using(work, "main.tex", Engine::pdflatex, runner, default_tool_lookup());
  EXPECT_TRUE(done.ok()) << done.error();
  if (outcome) *outcome = done;
  return runs;
}

// Nothing undefined, nothing left to rerun.
void expect_clean(const fs::path& work) {
  const std::string log = testing::read_file(work / "main.log");
  EXPECT_FALSE(has_real_errors(log));
  EXPECT_FALSE(log_requests_rerun(log)) << log;
  for (const char* warning : {"undefined", "Undefined", "Please (re)run", "has changed"})
    EXPECT_EQ(log.find(warning), std::string::npos) << warning;
}

void replace(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = testing::read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

const char* kDocument = R"(\documentclass{article}
\usepackage[backend=biber]{biblatex}
\addbibresource{refs.bib}
\begin{document}
\tableofcontents
\section{First}\label{sec:first}
Some text about typesetting \cite{knuth}. See Figure~\ref{fig:one} and Figure~\ref{fig:two}.
\begin{figure}[h]\centering\rule{2cm}{1cm}\caption{A box}\label{fig:one}\end{figure}
\begin{figure}[h]\centering\rule{2cm}{1cm}\caption{Another box}\label{fig:two}\end{figure}
\section{Second}
More text.
\printbibliography
\end{document}
)";

const char* kReferences = R"(@book{knuth, author = {Donald E. Knuth}, title = {The {\TeX}book}, year = {1984}, publisher = {Addison-Wesley}}
@book{lamport, author = {Leslie Lamport}, title = {{\LaTeX}: A Document Preparation System}, year = {1994}, publisher = {Addison-Wesley}}
)";

TEST(EditPasses, EachEditRunsWhatItNeeds) {
  if (!have({"pdflatex", "biber"})) GTEST_SKIP() << "TeX Live with Biber is not installed";
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/main.tex", kDocument);
  sandbox.write_file("work/refs.bib", kReferences);
  const std::vector<std::string> first = build(work);
  EXPECT_EQ(first, (std::vector<std::string>{"pdflatex", "biber", "pdflatex", "pdflatex"}));
  expect_clean(work);

  const fs::path main = work / "main.tex";
  struct Edit {
    const char* what;
    std::function<void()> apply;
    std::vector<std::string> runs;
  };
  const std::vector<Edit> edits = {
      {"text only", [&] { replace(main, "More text.", "More words, and another sentence."); }, {"pdflatex"}},
      // The new entry comes from Biber; the second pass typesets it, and
      // biblatex, seeing its data changed, asks for a third.
      {"a new citation", [&] { replace(main, "More words", "More words \\cite{lamport}"); },
       {"pdflatex", "biber", "pdflatex", "pdflatex"}},
      {"a new label", [&] { replace(main, "\\section{Second}", "\\section{Second}\\label{sec:second} See Section~\\ref{sec:second}."); },
       {"pdflatex", "pdflatex"}},
      {"a changed .bib", [&] { replace(work / "refs.bib", "{1984}", "{1986}"); },
       {"pdflatex", "biber", "pdflatex", "pdflatex"}},
      // The contents gain a line on the second pass.
      {"a new section in the table of contents", [&] { replace(main, "\\printbibliography", "\\section{Third}\nLast.\n\\printbibliography"); },
       {"pdflatex", "pdflatex"}},
      {"a deleted figure",
       [&] {
         replace(main, "\\begin{figure}[h]\\centering\\rule{2cm}{1cm}\\caption{A box}\\label{fig:one}\\end{figure}\n", "");
         replace(main, "See Figure~\\ref{fig:one} and ", "See ");
       },
       {"pdflatex", "pdflatex"}},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    EXPECT_EQ(build(work), edit.runs);
    expect_clean(work);
  }

  // The same sources built from scratch write the same auxiliary files.
  const fs::path fresh = sandbox.make_dir("fresh");
  for (const char* file : {"main.tex", "refs.bib"}) fs::copy_file(work / file, fresh / file);
  build(fresh);
  for (const char* file : {"main.aux", "main.toc", "main.bbl"})
    EXPECT_EQ(testing::read_file(work / file), testing::read_file(fresh / file)) << file;
}

TEST(EditPasses, TheIndexTheDocumentAsksForIsMade) {
  if (!have({"pdflatex", "makeindex"})) GTEST_SKIP() << "TeX Live with makeindex is not installed";
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/main.tex", R"(\documentclass{article}
\usepackage{makeidx}
\makeindex
\begin{document}
Alpha\index{alpha} and beta\index{beta}.
\printindex
\end{document}
)");
  // The index adds a page, which the auxiliary file records: a third pass.
  EXPECT_EQ(build(work), (std::vector<std::string>{"pdflatex", "makeindex", "pdflatex", "pdflatex"}));
  expect_clean(work);
  EXPECT_NE(testing::read_file(work / "main.ind").find("\\item beta"), std::string::npos);
  EXPECT_NE(testing::read_file(work / "main.log").find("(./main.ind"), std::string::npos);  // read by the last pass

  replace(work / "main.tex", "beta\\index{beta}", "beta\\index{beta} and gamma\\index{gamma}");
  EXPECT_EQ(build(work), (std::vector<std::string>{"pdflatex", "makeindex", "pdflatex"}));
  EXPECT_NE(testing::read_file(work / "main.ind").find("\\item gamma"), std::string::npos);
  replace(work / "main.tex", "Alpha", "Alpha, first,");
  EXPECT_EQ(build(work), std::vector<std::string>{"pdflatex"});

  // A style the document names; imakeidx left the run to us.
  sandbox.write_file("work/main.tex", R"(\documentclass{article}
\usepackage[noautomatic]{imakeidx}
\makeindex[options=-s groups.ist]
\begin{document}
Alpha\index{alpha} and beta\index{beta}.
\printindex
\end{document}
)");
  sandbox.write_file("work/groups.ist", "headings_flag 1\nheading_prefix \"\\\\item GROUP \"\nheading_suffix \"\\n\"\n");
  EXPECT_EQ(build(work), (std::vector<std::string>{"pdflatex", "makeindex", "pdflatex"}));
  EXPECT_NE(testing::read_file(work / "main.ind").find("\\item GROUP A"), std::string::npos)
      << testing::read_file(work / "main.ind");

  // Several indexes in one raw file, which splitindex would split: each is
  // made from its own entries; one whose entries all go is left out.
  sandbox.write_file("work/main.tex", R"(\documentclass{article}
\usepackage[splitindex]{imakeidx}
\makeindex[name=cases,title={Table of Cases}]
\makeindex[name=laws,title={Table of Laws}]
\begin{document}
Donoghue\index[cases]{Donoghue v Stevenson} under the Act\index[laws]{Sale of Goods Act}.
\printindex[cases]
\printindex[laws]
\end{document}
)");
  // Each index starts a page, which the auxiliary file records: a third pass.
  EXPECT_EQ(build(work), (std::vector<std::string>{"pdflatex", "makeindex", "makeindex", "pdflatex", "pdflatex"}));
  expect_clean(work);
  EXPECT_NE(testing::read_file(work / "main-cases.ind").find("\\item Donoghue v Stevenson"), std::string::npos);
  EXPECT_EQ(testing::read_file(work / "main-cases.ind").find("Sale of Goods"), std::string::npos);
  EXPECT_NE(testing::read_file(work / "main-laws.ind").find("\\item Sale of Goods Act"), std::string::npos);
  const std::string log = testing::read_file(work / "main.log");
  EXPECT_NE(log.find("(./main-cases.ind"), std::string::npos);
  EXPECT_NE(log.find("(./main-laws.ind"), std::string::npos);

  replace(work / "main.tex", "\\index[laws]{Sale of Goods Act}", "");
  EXPECT_EQ(build(work), (std::vector<std::string>{"pdflatex", "pdflatex", "pdflatex"}));
  expect_clean(work);
  EXPECT_FALSE(fs::exists(work / "main-laws.ind"));
  EXPECT_EQ(testing::read_file(work / "main.log").find("(./main-laws.ind"), std::string::npos);
}

}  // namespace
}  // namespace lumora::latex
