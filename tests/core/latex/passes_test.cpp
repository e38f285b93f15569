// The pass sequence over fake engines, and the failure report texts.
#include "core/latex/passes.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/backend.h"
#include "core/latex/tools.h"
#include "core/runtime/shutdown_signal.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::FakeTexBin;
using testing::Sandbox;
using testing::ScopedEnv;

// Exercises compile_with_texlive_using by letting it start fake tools, which take their behaviour
// from work/fake.env and record their calls in the file named by FAKE_TEX_LOG. Where a test uses
// these, both are set up before the build; afterwards it compares the recorded calls, the returned
// Status or both. Some tests wrap the runner to inject an error, edit a file or watch a shutdown
// signal. The later tests call the parts directly: the plain runner, the log readers and the
// report builders.
const std::string kArgs = "-synctex=1 -interaction=nonstopmode -shell-restricted -recorder -output-directory=.";

// The members from main_file on have defaults, so a row may stop after `error`; a row that needs
// `kept` has to spell out the ones before it.
struct PassCase {
  const char* name;
  // Shell assignments, where the number after PASS selects the engine run: PASS2_EXIT=3 makes the
  // second run end with status 3.
  std::string fake_env;                  // the fake tools' script for this build
  std::vector<std::string> calls;        // expected calls, in order
  std::string error;                     // expected error ("" for success); "{bin}" is the fake folder
  std::string main_file = "main.tex";
  // Also read by detect_tex_engine, so a `% !TEX program` line here changes the expected engine.
  std::string source = "\\documentclass{article}";
  std::vector<std::string> existing = {};  // files present before the build, removed by it
  std::vector<std::pair<std::string, std::string>> kept = {};  // files present before the build, and their text
};

std::string expand(std::string text, const fs::path& bin) {
  const std::string marker = "{bin}";
  // The search restarts at the front after each replacement, so `bin` must not contain the marker
  // itself. `{bin}/bibtex failed` becomes the fake folder's path followed by `/bibtex failed`.
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), bin.native());
  return text;
}

// Has no single quote, so it can stand between quotes in fake.env, and ends in a newline, so text
// added after it starts a line of its own.
const std::string kErrorLog = "This is a log\n! Undefined control sequence.\nl.3 \\foo\n";

// `text` as one word of the fake's shell script.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes the word, adds a double-quoted
  // quote and opens the word again: a'b becomes 'a'"'"'b'. The imakeidx text needs this for the
  // quote that ends its command.
  for (char c : text) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

// The command sits on the second, continued line of the warning. The expected call takes -s
// mystyle.ist and -l from it, while -q, -t and -o are there without any request too.
const std::string kImakeidxAsks =
    "Package imakeidx Warning: Remember to run (pdf)latex again after calling\n"
    "(imakeidx)                `makeindex -s mystyle.ist -l main.idx'.\n";

std::vector<PassCase> pass_cases() {
  const std::string engine = "pdflatex " + kArgs + " main.tex";
  // What a pass writes into the auxiliary file besides "\relax".
  const std::string cites =
      "PASS2_AUX='\\bibcite{k}{1}'\nPASS3_AUX=\"$PASS2_AUX\"\nPASS4_AUX=\"$PASS2_AUX\"\nPASS5_AUX=\"$PASS2_AUX\"\n";
  const std::string makeindex = "makeindex -q -t main.ilg -o main.ind main.idx";
  // The second pass repeats the entries of the first, so the index input is unchanged after it and
  // makeindex is expected once.
  const std::string entries = "PASS1_IDX='\\indexentry{a}{1}'\nPASS2_IDX=\"$PASS1_IDX\"\n";
  // In a new folder the first pass creates main.aux, so a second must read it. With `cites`, pass
  // 2 adds a \bibcite line, which calls for pass 3; pass 3 writes the same text and the sequence
  // stops. Rerun requests in the log add passes up to five in total, so PASS6_LOG is set but not
  // expected to be used. A failed first pass is passed over when another follows, but a failed
  // later pass ends the build with its error, and so do real errors in the log of a last pass that
  // exited cleanly.
  return {
      // A new build: the first pass writes the auxiliary file the second reads.
      {"NoBibliographyRunsTwoPasses", "", {engine, engine}, ""},
      {"BibtexRunsThreePasses", "PASS1_BIBDATA=1\nPASS2_BIBDATA=1\nPASS3_BIBDATA=1\n" + cites,
       {engine, "bibtex main", engine, engine}, ""},
      {"BiberRunsThreePasses", "PASS1_BCF=1\n" + cites, {engine, "biber main", engine, engine}, ""},
      // The second pass changed nothing it read: no third.
      {"AfterTheBibliographyPassesStopOnceNothingChanges", "PASS1_BCF=1\n", {engine, "biber main", engine}, ""},
      // The auxiliary file of the last build is what the pass writes again.
      {"AnUnchangedAuxiliaryFileNeedsOnePass", "", {engine}, "", "main.tex", "\\documentclass{article}", {},
       {{"main.aux", "\\relax\n"}}},
      {"AChangedAuxiliaryFileNeedsAnother", "", {engine, engine}, "", "main.tex", "\\documentclass{article}", {},
       {{"main.aux", "\\relax\n\\newlabel{old}{{1}{1}}\n"}}},
      {"IndexEntriesRunMakeindexThenTheEngine", entries, {engine, makeindex, engine}, ""},
      {"TheStyleTheDocumentNamesIsUsed", entries + "PASS1_LOG=" + quoted(kImakeidxAsks) + "\nPASS2_LOG=\"$PASS1_LOG\"\n",
       {engine, "makeindex -q -l -s mystyle.ist -t main.ilg -o main.ind main.idx", engine}, ""},
      {"AStyleOutsideTheBuildFolderIsLeftOut",
       entries + "PASS1_LOG=" + quoted("(imakeidx) `makeindex -s ../../x.ist -o /tmp/y main.idx'.") + "\n",
       {engine, makeindex, engine}, ""},
      {"AnIndexTheEngineMadeItselfIsLeftAlone",
       entries + "PASS1_LOG='runsystem(makeindex main.idx)...executed safely (allowed).'\n"
                 "PASS2_LOG=\"$PASS1_LOG\"\n",
       {engine, engine}, ""},
      {"IndexToolFailureStopsTheSequence", entries + "MAKEINDEX_EXIT=1\nMAKEINDEX_STDERR='bad entry'\n",
       {engine, makeindex},
       "Index tool {bin}/makeindex failed: Compiler subprocess failed (exit status: 1)\n---- stderr ----\nbad entry"},
      {"StaleControlFileIsRemovedFirst", "", {engine, engine}, "", "main.tex", "", {"main.bcf"}},
      {"FirstPassFailureIsNotJudged", "PASS1_EXIT=1\nPASS1_STDERR=first\n", {engine, engine}, ""},
      {"LastPassFailureReportsBothStreams", "PASS2_EXIT=1\nPASS2_STDERR=boom\nPASS2_STDOUT=said\n", {engine, engine},
       "Compiler subprocess failed (exit status: 1)\n---- stderr ----\nboom\n---- stdout ----\nsaid"},
      {"SilentFailureReportsStatusAlone", "PASS2_EXIT=3\n", {engine, engine},
       "Compiler subprocess failed (exit status: 3)"},
      {"OnlyTheLastPassIsJudged", "PASS1_BCF=1\nPASS1_EXIT=1\n", {engine, "biber main", engine}, ""},
      {"FailingThirdPassFails", "PASS1_BCF=1\nPASS3_EXIT=2\n" + cites, {engine, "biber main", engine, engine},
       "Compiler subprocess failed (exit status: 2)"},
      // A failed pass after the first is not run again, whatever changed.
      {"AFailedSecondPassEndsTheSequence", "PASS1_BCF=1\nPASS2_EXIT=1\n" + cites, {engine, "biber main", engine},
       "Compiler subprocess failed (exit status: 1)"},
      {"BibliographyToolFailureStopsTheSequence", "PASS1_BIBDATA=1\nBIBTEX_EXIT=2\nBIBTEX_STDERR='bad bib'\n",
       {engine, "bibtex main"},
       "Bibliography tool {bin}/bibtex failed: Compiler subprocess failed (exit status: 2)\n---- stderr ----\nbad bib"},
      {"RealErrorsInTheLogFailACleanExit", "PASS2_LOG='" + kErrorLog + "'\n", {engine, engine},
       extract_error_lines(kErrorLog)},
      {"LowerCaseErrorLinesAloneDoNotFail", "PASS2_LOG='all fine, error: none'\n", {engine, engine}, ""},
      {"MagicLineChoosesTheEngine", "",
       {"xelatex " + kArgs + " main.tex", "xelatex " + kArgs + " main.tex"}, "", "main.tex",
       "% !TEX program = XeLaTeX\n\\documentclass{article}"},
      {"LabelsThatMovedRunTheEngineAgain",
       "PASS2_LOG='LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.'\n",
       {engine, engine, engine}, ""},
      {"BiblatexAsksForAnotherRunAfterTheThirdPass",
       "PASS1_BCF=1\nPASS3_LOG='Package biblatex Warning: Please rerun LaTeX.'\n" + cites,
       {engine, "biber main", engine, engine, engine}, ""},
      {"OutlinesAndTablesAskToo",
       "PASS2_LOG='(rerunfilecheck) Rerun to get outlines right'\n"
       "PASS3_LOG='Package longtable Warning: Table widths have changed. Rerun LaTeX.'\n",
       {engine, engine, engine, engine}, ""},
      {"ReRunsStopAtFiveEnginePasses",
       "PASS2_LOG='Rerun to get cross-references right.'\nPASS3_LOG=\"$PASS2_LOG\"\nPASS4_LOG=\"$PASS2_LOG\"\n"
       "PASS5_LOG=\"$PASS2_LOG\"\nPASS6_LOG=\"$PASS2_LOG\"\n",
       {engine, engine, engine, engine, engine}, ""},
      {"AFailedLastPassIsNotRunAgain", "PASS2_EXIT=1\nPASS2_LOG='Rerun to get cross-references right.'\n",
       {engine, engine}, "Compiler subprocess failed (exit status: 1)"},
      {"ALogWithErrorsIsNotRunAgain", "PASS2_LOG='" + kErrorLog + "Rerun to get cross-references right.'\n",
       {engine, engine}, extract_error_lines(kErrorLog + "Rerun to get cross-references right.")},
      {"MainFileInASubfolderIsPassedUnchanged", "",
       {"pdflatex " + kArgs + " chapters/thesis.tex", "pdflatex " + kArgs + " chapters/thesis.tex"}, "",
       "chapters/thesis.tex"},
  };
}

class PassSequence : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassSequence, RunsAndJudgesThePasses) {
  const PassCase& c = GetParam();
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/fake.env", c.fake_env);
  sandbox.write_file("work/" + c.main_file, c.source);
  // A stale main.bcf that survived would look like a request for biber, which the row does not
  // expect.
  for (const std::string& file : c.existing) sandbox.write_file("work/" + file, "old");
  for (const auto& [file, text] : c.kept) sandbox.write_file("work/" + file, text);
  const fs::path log = sandbox.path("calls.log");
  // Has to live until the build is over, since the fakes find their call log through this
  // variable.
  ScopedEnv calls("FAKE_TEX_LOG", log.native());

  const ProgramRunner runner = [](const fs::path& program, const std::vector<std::string>& args,
                                  const fs::path& cwd) { return run_plain_program(program, args, cwd, nullptr); };
  // The engine comes from the row's source text, and the lookup leads to the fake folder, so no
  // installed TeX is needed.
  Status outcome = compile_with_texlive_using(work, c.main_file, detect_tex_engine(c.source), runner, bin.lookup());

  // The call log also holds lines that begin with `done `; the rows do not list them, so they are
  // left out.
  std::vector<std::string> seen;
  for (const std::string& line : testing::read_lines(log))
    if (!line.starts_with("done ")) seen.push_back(line);
  EXPECT_EQ(seen, c.calls);
  if (c.error.empty()) {
    EXPECT_TRUE(outcome.ok()) << outcome.error();
  } else {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), expand(c.error, bin.dir));
  }
  for (const std::string& file : c.existing) EXPECT_FALSE(fs::exists(work / file)) << file;
}

INSTANTIATE_TEST_SUITE_P(FakeEngines, PassSequence, ::testing::ValuesIn(pass_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Builds one after another in the same folder, as an editing session makes
// them: each tool runs again only when what it reads changed or its output
// is missing.
TEST(PassSequence, ToolsRunWhenWhatTheyReadChanged) {
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/main.tex", "");
  const fs::path log = sandbox.path("calls.log");
  ScopedEnv calls("FAKE_TEX_LOG", log.native());
  // The control file text names refs.bib as a data source, which ties an edit of that file to a
  // new biber run.
  const std::string biber = "PASS1_BCF=1\nPASS1_BCFTEXT='<bcf:datasource type=\"file\">refs.bib</bcf:datasource>'\n";
  const std::string bibtex = "PASS1_BIBDATA=1\nPASS1_AUX='\\citation{a}'\n";
  const std::string makeindex = "makeindex -q -t main.ilg -o main.ind main.idx";
  struct Build {
    const char* what;
    std::string env;
    std::function<void()> edit;
    std::vector<std::string> tools;
  };
  // Each row starts from the folder the one before it left, so rows cannot be reordered or run
  // alone. To test one cause at a time, a later row that edits or removes a file keeps the script
  // of the row before: main.bbl is deleted while the control file text stays `other`, and refs.bib
  // gets `@book{c}` while the two citations stay. The change to BibTeX must run bibtex although
  // biber ran just before.
  const std::vector<Build> builds = {
      {"first biber build", biber, [&] { sandbox.write_file("work/refs.bib", "@book{a}"); }, {"biber main"}},
      {"nothing changed", biber, [] {}, {}},
      {"a data source changed", biber, [&] { sandbox.write_file("work/refs.bib", "@book{b}"); }, {"biber main"}},
      {"the control file changed", "PASS1_BCF=1\nPASS1_BCFTEXT=other\n", [] {}, {"biber main"}},
      {"the output is missing", "PASS1_BCF=1\nPASS1_BCFTEXT=other\n", [&] { fs::remove(work / "main.bbl"); },
       {"biber main"}},
      // The document left biblatex for BibTeX.
      {"first bibtex build", bibtex, [] {}, {"bibtex main"}},
      {"bibtex, nothing changed", bibtex, [] {}, {}},
      {"a new citation", "PASS1_BIBDATA=1\nPASS1_AUX='\\citation{a}\n\\citation{b}'\n", [] {}, {"bibtex main"}},
      {"the database changed", "PASS1_BIBDATA=1\nPASS1_AUX='\\citation{a}\n\\citation{b}'\n",
       [&] { sandbox.write_file("work/refs.bib", "@book{c}"); }, {"bibtex main"}},
      {"first index", "PASS1_IDX='\\indexentry{a}{1}'\n", [] {}, {makeindex}},
      {"same entries", "PASS1_IDX='\\indexentry{a}{1}'\n", [] {}, {}},
      {"an entry moved", "PASS1_IDX='\\indexentry{a}{2}'\n", [] {}, {makeindex}},
  };
  for (const Build& build : builds) {
    SCOPED_TRACE(build.what);
    build.edit();
    sandbox.write_file("work/fake.env", build.env);
    // The former build's pass file has to go, so that the PASS1_ settings apply to the first
    // engine run of this one.
    fs::remove(work / ".fake-pass");
    // Leaves just this build's calls in the log. fs::remove returns false without throwing when
    // the file does not exist, as in the first round.
    fs::remove(log);
    // ASSERT ends the test at a failed build, since later rows would start from a folder in the
    // wrong state.
    ASSERT_TRUE(compile_with_texlive_using(work, "main.tex", Engine::unspecified,
                                           [](const fs::path& program, const std::vector<std::string>& args,
                                              const fs::path& cwd) { return run_plain_program(program, args, cwd, nullptr); },
                                           bin.lookup())
                    .ok());
    std::vector<std::string> tools;
    // Engine passes are dropped too: their number is the subject of the table above, not of this
    // test.
    for (const std::string& line : testing::read_lines(log))
      if (!line.starts_with("done ") && !line.starts_with("pdflatex ")) tools.push_back(line);
    EXPECT_EQ(tools, build.tools);
  }
}

TEST(PassSequence, BibdataInAnInputAuxFileChoosesBibtex) {
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/main.tex", "");
  // The fake's first pass writes a plain main.aux; the chapter's auxiliary
  // file, written "earlier", declares the bibliography.
  sandbox.write_file("work/fake.env", "PASS1_BIBDATA=0\n");
  // main.aux itself declares no bibliography, so the build can learn of it only by following the
  // \@input line to this file.
  sandbox.write_file("work/chapters/ch1.aux", "\\bibdata{refs}\n");
  const fs::path log = sandbox.path("calls.log");
  ScopedEnv calls("FAKE_TEX_LOG", log.native());
  const ProgramRunner runner = [&](const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& cwd) {
    // The program runs first because the engine writes main.aux anew, and a line added before
    // would be lost.
    auto out = run_plain_program(program, args, cwd, nullptr);
    // After each engine pass, point main.aux at the chapter's file.
    std::ofstream(work / "main.aux", std::ios::app) << "\\@input{chapters/ch1.aux}\n";
    // The temporary stream is closed at the end of its statement, so the added line is on disk
    // before the build goes on.
    return out;
  };
  ASSERT_TRUE(compile_with_texlive_using(work, "main.tex", Engine::unspecified, runner, bin.lookup()).ok());
  auto lines = testing::read_lines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "bibtex main"), lines.end());
}

TEST(PassSequence, MissingEngineIsReportedWithTheInstallHint) {
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  // Points the search at an empty folder and leaves the other two fields empty, so pdflatex is not
  // found.
  const ToolLookup nowhere{sandbox.make_dir("empty").native(), {}, std::nullopt};
  // A call would make the outcome `must not run`, so the exact text expected below also shows that
  // nothing was launched.
  const ProgramRunner runner = [](const fs::path&, const std::vector<std::string>&, const fs::path&)
      -> Result<CapturedOutput> { return fail("must not run"); };
  Status outcome = compile_with_texlive_using(work, "main.tex", Engine::unspecified, runner, nowhere);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "pdflatex" + std::string(kNotFoundSuffix));
}

TEST(PassSequence, RunnerErrorEndsTheSequenceUnchanged) {
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  int calls = 0;
  const ProgramRunner runner = [&](const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& cwd) -> Result<CapturedOutput> {
    // The first pass really runs and the second call reports the timeout. That text must come back
    // word for word, without a `Compiler subprocess failed` prefix, and no third call may follow.
    if (++calls == 2) return fail("Preview compilation timed out (60 seconds)");
    return run_plain_program(program, args, cwd, nullptr);
  };
  Status outcome = compile_with_texlive_using(work, "main.tex", Engine::unspecified, runner, bin.lookup());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Preview compilation timed out (60 seconds)");
  EXPECT_EQ(calls, 2);
}

TEST(PassSequence, ARunnerErrorDuringAnotherRunEndsTheSequence) {
  // A preview's deadline bounds the extra runs as it bounds the fixed ones.
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  // Passes 2 and 3 both ask for another run, so a fourth call is due, and that is the one the
  // runner below makes fail.
  sandbox.write_file("work/fake.env", "PASS2_LOG='Rerun to get cross-references right.'\nPASS3_LOG=\"$PASS2_LOG\"\n");
  int calls = 0;
  const ProgramRunner runner = [&](const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& cwd) -> Result<CapturedOutput> {
    if (++calls == 4) return fail("Preview compilation timed out (60 seconds)");
    return run_plain_program(program, args, cwd, nullptr);
  };
  Status outcome = compile_with_texlive_using(work, "main.tex", Engine::unspecified, runner, bin.lookup());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Preview compilation timed out (60 seconds)");
  EXPECT_EQ(calls, 4);
}

TEST(RerunRequest, NamesTheRequestsOfLatexAndItsPackages) {
  // The requests differ in case and place: biblatex writes a small `rerun LaTeX`, and natbib puts
  // its request on the continued line.
  for (const char* log : {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.",
                          "Package natbib Warning: Citation(s) may have changed.\n(natbib) Rerun to get citations correct.",
                          "Package rerunfilecheck Warning: File `main.out' has changed.\n(rerunfilecheck) Rerun to get outlines right",
                          "Package biblatex Warning: Please rerun LaTeX.",
                          "Package longtable Warning: Table widths have changed. Rerun LaTeX."})
    EXPECT_TRUE(log_requests_rerun(log)) << log;
  // The word alone is not enough: rerunfilecheck's own banner holds `Rerun checks`, and biblatex's
  // `(re)run Biber` asks for another tool than the engine.
  for (const char* log : {"Package: rerunfilecheck 2022-07-10 v1.10 Rerun checks for auxiliary files (HO)",
                          "LaTeX Warning: There were undefined references.",
                          "Package biblatex Warning: Please (re)run Biber on the file:"})
    EXPECT_FALSE(log_requests_rerun(log)) << log;
}

TEST(PassSequence, ShutdownKillsALoopingEngine) {
  Sandbox sandbox;
  FakeTexBin bin(sandbox);
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/fake.env", "PASS1_HANG=1\n");
  const fs::path log = sandbox.path("calls.log");
  ScopedEnv calls("FAKE_TEX_LOG", log.native());
  runtime::ShutdownSignal shutdown;
  const ProgramRunner runner = [&](const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& cwd) { return run_plain_program(program, args, cwd, &shutdown); };
  // Waits for the fake to record its hang, so that the signal meets a running engine and not a
  // build that has yet to start.
  std::thread quit([&] {
    testing::eventually([&] { return testing::file_contains(log, "hang 1"); });
    shutdown.raise();
  });
  Status outcome = compile_with_texlive_using(work, "main.tex", Engine::unspecified, runner, bin.lookup());
  // Joined before the ASSERT, which can return from the test: destroying a thread that is still
  // joinable calls std::terminate.
  quit.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), kShuttingDown);
}

TEST(PlainRunner, ReportsLaunchFailuresAndEmptyArguments) {
  Sandbox sandbox;
  auto empty = run_plain_program("/bin/true", {}, sandbox.root(), nullptr);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kMissingCompilerArgument);
  // An argument is given, so the check above is passed and the launch itself fails; the message
  // ends in the system's text for a file that does not exist.
  auto missing = run_plain_program(sandbox.path("nothing-here"), {"x"}, sandbox.root(), nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::string(kFailedToLaunch) + sandbox.path("nothing-here").native() +
                                 ": No such file or directory");
}

// ---- failure reports ----

std::string numbered_lines(int count, const std::string& prefix) {
  std::string log;
  for (int i = 1; i <= count; ++i) log += prefix + std::to_string(i) + "\n";
  return log;
}

// Blocks of 14 lines never overlap: 30 "!" lines give blocks 1-14, 15-28
// and 29-30, then the last 20 lines.
TEST(ErrorExtract, BlocksDoNotOverlapAndTheTailFollows) {
  const std::string log = numbered_lines(30, "! e");
  // Joins the lines with newlines but puts none after the last, as the extract has none at the end
  // of a block.
  auto lines_from = [](int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) out += "! e" + std::to_string(i) + (i < last ? "\n" : "");
    return out;
  };
  // The tail of 20 lines starts at 30 - 20 + 1 = 11, so it repeats lines that the blocks have
  // already shown.
  EXPECT_EQ(extract_error_lines(log), lines_from(1, 14) + "\n\n" + lines_from(15, 28) + "\n\n" + lines_from(29, 30) +
                                          "\n\n---- Engine output ----\n" + lines_from(11, 30));
}

TEST(ErrorExtract, StopsAfterFiveBlocks) {
  const std::string log = numbered_lines(100, "! e");
  auto lines_from = [](int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) out += "! e" + std::to_string(i) + (i < last ? "\n" : "");
    return out;
  };
  std::string expected;
  for (int block = 0; block < 5; ++block) expected += (block ? "\n\n" : "") + lines_from(block * 14 + 1, block * 14 + 14);
  expected += "\n\n---- Engine output ----\n" + lines_from(81, 100);
  EXPECT_EQ(extract_error_lines(log), expected);
}

struct ExtractCase {
  const char* name;
  std::string log;
  std::string expected;
};

std::vector<ExtractCase> extract_cases() {
  const std::string long_log(2000, 'a');
  // The 500-byte cut falls on the second byte of "é": the tail starts after it.
  std::string multibyte = std::string(10, 'b') + "\xC3\xA9" + std::string(499, 'c');
  // Without an error line, a short log is kept whole and a long one is cut to its last 500 bytes.
  // `multibyte` has 10 + 2 + 499 = 511 bytes, so the cut falls at offset 11, inside the two-byte
  // character, and one more byte is skipped to leave 499. A small `error:` does start a block
  // here, though has_real_errors does not count it.
  return {
      {"EmptyLog", "", ""},
      {"NoPagesOfOutput", "line\nNo pages of output.\nend\n", std::string(kNoPagesOfOutput)},
      {"ShortLogWhole", "just a short log", "just a short log"},
      {"LongLogLast500Bytes", long_log, std::string(500, 'a')},
      {"CutMovesToACharacterBoundary", multibyte, std::string(499, 'c')},
      {"LowerCaseErrorStartsABlock", "ok\nfoo error: bar\nnext\n",
       "foo error: bar\nnext\n\n---- Engine output ----\nok\nfoo error: bar\nnext"},
      {"CarriageReturnsDropped", "! bad\r\nl.1\r\n", "! bad\nl.1\n\n---- Engine output ----\n! bad\nl.1"},
  };
}

class ErrorExtractCases : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ErrorExtractCases, Extracts) { EXPECT_EQ(extract_error_lines(GetParam().log), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Logs, ErrorExtractCases, ::testing::ValuesIn(extract_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Stricter than the extract, as real errors fail a build whose engine exited cleanly: the `!` must
// be the first character of its line and `Error:` needs its capital.
TEST(RealErrors, BangLinesAndCapitalErrorColonOnly) {
  EXPECT_TRUE(has_real_errors("a\n! Missing $ inserted.\n"));
  EXPECT_TRUE(has_real_errors("Package foo Error: broken\n"));
  EXPECT_FALSE(has_real_errors("a\n  ! indented bang\nsome error: lower\n"));
  EXPECT_FALSE(has_real_errors(""));
}

TEST(FailureReport, NamesEngineDetailAndLogContext) {
  // A Status without an error stands for an engine that succeeded but left no PDF.
  EXPECT_EQ(compilation_failure("TeX Live/pdflatex", Status{}, ""),
            "Compilation failed (TeX Live/pdflatex)\n\nNo PDF generated");
  EXPECT_EQ(compilation_failure("TeX Live/xelatex", fail("  boom \n"), ""), "Compilation failed (TeX Live/xelatex)\n\nboom");
  // Trimming leaves nothing of this detail, so a fixed sentence takes its place.
  EXPECT_EQ(compilation_failure("TeX Live/pdflatex", fail(" \n"), ""),
            "Compilation failed (TeX Live/pdflatex)\n\nCompiler process failed without diagnostic output");
  EXPECT_EQ(compilation_failure("TeX Live/pdflatex", Status{}, "No pages of output."),
            "Compilation failed (TeX Live/pdflatex)\n\nNo PDF generated\n\n---- LaTeX log context ----\n" +
                std::string(kNoPagesOfOutput));
  // Real errors in the log: the detail and the context are the same extract,
  // and the errors section lists the error once (the log names no file).
  const std::string extract = extract_error_lines(kErrorLog);
  // The `l.3` of the log does not show in the errors section, as there is no open file to attach
  // it to.
  EXPECT_EQ(compilation_failure("TeX Live/pdflatex", fail(extract), kErrorLog),
            "Compilation failed (TeX Live/pdflatex)\n\n" + std::string(extract) +
                "\n\n---- LaTeX log context ----\n" + extract + "\n\n---- Errors ----\nUndefined control sequence.\n    \\foo");
}

TEST(FailureReport, SubprocessReportRendersSignals) {
  CapturedOutput killed;
  killed.ending = process::Ending::signaled;
  killed.signal = 9;
  // Blank output counts as none, so no `---- stderr ----` part follows the status.
  killed.err = "\n\n";
  EXPECT_EQ(subprocess_failure(killed), "Compiler subprocess failed (signal: 9 (SIGKILL))");
}

}  // namespace
}  // namespace lumora::latex
