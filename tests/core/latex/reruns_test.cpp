// What decides another engine pass and a tool run: the engine's file record,
// the files its log missed, the content of what it read back, and the
// index files left to makeindex.
#include "core/latex/reruns.h"

#include <gtest/gtest.h>

#include "core/latex/build_state.h"
#include "core/latex/index_tool.h"
#include "core/latex/passes.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

TEST(WorkRelative, KeepsNamesInsideTheWorkingFolder) {
  EXPECT_EQ(work_relative("./chapters/./a.aux"), "chapters/a.aux");
  EXPECT_EQ(work_relative("main.idx"), "main.idx");
  for (const char* outside : {"../x.ind", "a/../../x", "/etc/passwd", "-o", "", "./", "a\nb"})
    EXPECT_FALSE(work_relative(outside)) << outside;
}

TEST(FileRecord, TellsReadBackFilesFromSourcesAndOutsideFiles) {
  const FileRecord record = parse_file_record(
      "PWD /work/build\n"
      "INPUT /usr/share/texmf/web2c/texmf.cnf\n"
      "INPUT main.tex\n"
      "INPUT ./main.aux\n"             // read, then written: read back
      "INPUT /work/build/ch/a.aux\n"   // the same, named from the root
      "OUTPUT main.log\n"
      "OUTPUT main.aux\n"
      "OUTPUT ch/a.aux\n"
      "OUTPUT temp.tex\n"              // written, then read: made in this pass
      "INPUT temp.tex\n"
      "INPUT /usr/share/texmf/web2c/texmf.cnf\n"
      "INPUT ../escape.tex\n"
      "INPUT main.run.xml\n"          // biblatex's request list for tools
      "OUTPUT main.run.xml\n");
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.reads, (std::vector<std::string>{"main.tex", "main.aux", "ch/a.aux"}));
  EXPECT_EQ(record.writes, (std::set<std::string>{"main.log", "main.aux", "ch/a.aux", "temp.tex", "main.run.xml"}));
  EXPECT_EQ(record.outside, std::vector<std::string>{"/usr/share/texmf/web2c/texmf.cnf"});
}

TEST(LogReading, JoinsBrokenLinesAndFindsMissedFiles) {
  // TeX breaks its log at 79 characters.
  const std::string name(80, 'n');
  const std::string broken = "No file " + name.substr(0, 71) + "\n" + name.substr(71) + ".ind.\n";
  EXPECT_EQ(unwrap_log(broken), "No file " + name + ".ind.\n");
  EXPECT_EQ(missing_files(unwrap_log("No file main.toc.\nNo file ../x.aux.\n(No file here)\nNo file main.bbl.\n" + broken)),
            (std::vector<std::string>{"main.toc", "main.bbl", name + ".ind"}));
}

TEST(ReadBack, ChangesAreJudgedByContentNotByWriting) {
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  sandbox.write_file("work/main.aux", "\\relax\n");
  sandbox.write_file("work/main.toc", "old");
  Fingerprints prints(work);
  const Snapshot before = take_snapshot(prints, {"main.aux", "main.toc", "main.lof"});
  const FileRecord record = parse_file_record("PWD " + work.native() +
                                              "\nINPUT main.aux\nINPUT main.toc\nOUTPUT main.aux\nOUTPUT main.toc\n");
  // Rewritten with the same content: no change.
  sandbox.write_file("work/main.aux", "\\relax\n");
  EXPECT_FALSE(read_back_changed(prints, before, record, {}));
  sandbox.write_file("work/main.toc", "new");
  EXPECT_TRUE(read_back_changed(prints, before, record, {}));
  sandbox.write_file("work/main.toc", "old");
  // A file the log missed that exists now.
  EXPECT_FALSE(read_back_changed(prints, before, record, {"main.lof"}));
  sandbox.write_file("work/main.lof", "figures");
  EXPECT_TRUE(read_back_changed(prints, before, record, {"main.lof"}));
  // Read back but not in the snapshot: what it held is unknown.
  const FileRecord unknown = parse_file_record("PWD " + work.native() + "\nINPUT main.out\nOUTPUT main.out\n");
  EXPECT_TRUE(read_back_changed(prints, before, unknown, {}));
  // Without a file record, the snapshot's files are compared.
  EXPECT_TRUE(read_back_changed(prints, before, FileRecord{}, {}));
  EXPECT_FALSE(read_back_changed(prints, take_snapshot(prints, {"main.aux", "main.lof"}), FileRecord{}, {}));
}

TEST(ReadBack, AnAuxiliaryFileCountsAsLatexReadsIt) {
  // Page breaking moves the \citation lines (written at once) among the
  // \@writefile ones (written at shipout); LaTeX skips them when it reads
  // the file back, so that alone asks for no pass. Anything else does.
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  const std::string toc = "\\@writefile{toc}{\\contentsline {section}{\\numberline {1}A}{3}{}}\n";
  const std::string before_text = "\\relax\n\\citation{ref19}\n" + toc + "\\bibstyle{plain}\n\\bibdata{refs}\n";
  sandbox.write_file("work/main.aux", before_text);
  sandbox.write_file("work/ch.aux", before_text);
  Fingerprints prints(work);
  const Snapshot before = take_snapshot(prints, {"main.aux", "ch.aux"});
  const FileRecord record =
      parse_file_record("PWD " + work.native() + "\nINPUT main.aux\nINPUT ch.aux\nOUTPUT main.aux\nOUTPUT ch.aux\n");
  struct Case {
    const char* name;
    std::string text;
    bool changed;
  };
  const Case cases[] = {
      {"a citation moved past a shipout line", "\\relax\n" + toc + "\\citation{ref19}\n\\bibstyle{plain}\n\\bibdata{refs}\n",
       false},
      {"another citation, bibliography data and style", "\\relax\n\\citation{ref2}\n" + toc + "\\bibdata{more}\n", false},
      {"a page number changed", "\\relax\n\\citation{ref19}\n" + toc.substr(0, toc.find("{3}")) + "{4}{}}\n", true},
      {"a label added", before_text + "\\newlabel{sec:a}{{1}{3}}\n", true},
      {"more than the citation on its line", "\\relax\n\\citation{ref19}\\newlabel{x}{{1}{1}}\n" + toc, true},
  };
  for (const Case& c : cases) {
    // The same rule for a chapter's file of an \include.
    for (const char* name : {"main.aux", "ch.aux"}) {
      sandbox.write_file(std::string("work/") + name, c.text);
      EXPECT_EQ(read_back_changed(prints, before, record, {}), c.changed) << c.name << " in " << name;
      sandbox.write_file(std::string("work/") + name, before_text);
    }
  }
  // Other files still count byte for byte.
  sandbox.write_file("work/main.toc", "\\citation{a}\n");
  const Snapshot toc_before = take_snapshot(prints, {"main.toc"});
  sandbox.write_file("work/main.toc", "\\citation{b}\n");
  EXPECT_TRUE(read_back_changed(prints, toc_before, parse_file_record("PWD " + work.native() + "\nINPUT main.toc\n"), {}));
}

TEST(Makeindex, RunsConfinedToTheWorkingFolder) {
  // Its environment always says "p", whatever ours allows.
  testing::ScopedEnv loose("openout_any", "a");
  const auto env = tex_child_environment("/usr/bin/makeindex");
  EXPECT_EQ(std::count(env.begin(), env.end(), "openout_any=p"), 1);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("openout_any="); }),
            1);
  // Engines keep what the distribution and the user set.
  const auto engine_env = tex_child_environment("/usr/bin/pdflatex");
  EXPECT_NE(std::find(engine_env.begin(), engine_env.end(), "openout_any=a"), engine_env.end());

  // Index files named outside the working folder are not ours to make, nor
  // those whose index nobody reads.
  const FileRecord record = parse_file_record(
      "PWD /w\nOUTPUT main.idx\nOUTPUT /tmp/evil.idx\nOUTPUT sub/names.idx\nOUTPUT raw.idx\nINPUT sub/names.ind\n");
  const auto runs = pending_indexes(record, "\\openout5 = `../up.idx'.\n\\openout6 = `extra.idx'.\n",
                                    {"main.ind", "extra.ind", "up.ind"});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(makeindex_arguments(runs[0]),
            (std::vector<std::string>{"-q", "-t", "main.ilg", "-o", "main.ind", "main.idx"}));
  EXPECT_EQ(runs[1].idx, "sub/names.idx");
  EXPECT_EQ(runs[1].ind, "sub/names.ind");
  EXPECT_EQ(runs[2].idx, "extra.idx");
}

// One raw file holding several indexes ("\\indexentry[name]{...}"): each
// index the document reads or looks for is taken out of it and made; a part
// the engine wrote itself is an index of its own.
TEST(Makeindex, ARawFileOfSeveralIndexesGivesTheOnesTheDocumentReads) {
  const FileRecord record = parse_file_record(
      "PWD /w\nOUTPUT main.idx\nOUTPUT main-own.idx\nINPUT main-cases.ind\nINPUT main-own.ind\n");
  const auto runs = pending_indexes(record, "", {"main-laws.ind", "main-.ind", "main-a/b.ind", "main-cases.ind"});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].idx, "main-own.idx");
  EXPECT_FALSE(runs[0].split_from);
  EXPECT_EQ(runs[1].idx, "main-laws.idx");
  EXPECT_EQ(runs[1].split_from, "main.idx");
  EXPECT_EQ(runs[1].split_name, "laws");
  EXPECT_EQ(makeindex_arguments(runs[1]),
            (std::vector<std::string>{"-q", "-t", "main-laws.ilg", "-o", "main-laws.ind", "main-laws.idx"}));
  EXPECT_EQ(runs[2].idx, "main-cases.idx");
  EXPECT_EQ(runs[2].split_name, "cases");

  const std::string raw =
      "\\indexentry[cases]{Donoghue v Stevenson}{3}\n\\indexentry[case]{Other}{4}\n"
      "\\indexentry[laws]{Act}{4}\n\\indexentry[cases]{Carlill|hyperpage}{7}\r\n";
  EXPECT_EQ(split_entries(raw, "cases"), "\\indexentry{Donoghue v Stevenson}{3}\n\\indexentry{Carlill|hyperpage}{7}\n");
  EXPECT_EQ(split_entries(raw, "case"), "\\indexentry{Other}{4}\n");
  EXPECT_EQ(split_entries(raw, "none"), "");
}

TEST(BuildState, SurvivesARoundTripAndIgnoresWhatItCannotRead) {
  Sandbox sandbox;
  const fs::path work = sandbox.make_dir("work");
  BuildState state;
  state.bibliography = std::pair(std::string("biber"), std::string("digest"));
  state.indexes["main.idx"] = "entries";
  state.complete = CompleteBuild{"main.tex", "pdflatex", "sources", FileStamp{"/w/main.pdf", 10, 20, 30},
                                 {FileStamp{"/usr/x.sty", 1, 2, 3}}};
  ASSERT_TRUE(save_build_state(work, "main", state).ok());
  const BuildState loaded = load_build_state(work, "main");
  EXPECT_EQ(loaded.bibliography, state.bibliography);
  EXPECT_EQ(loaded.indexes, state.indexes);
  ASSERT_TRUE(loaded.complete);
  EXPECT_EQ(loaded.complete->pdf, state.complete->pdf);
  EXPECT_EQ(loaded.complete->outside, state.complete->outside);
  EXPECT_EQ(loaded.complete->sources, "sources");

  sandbox.write_file("work/.lumora-passes/main.json", "{\"complete\": {\"pdf\": 3}, \"indexes\": [1]}");
  const BuildState broken = load_build_state(work, "main");
  EXPECT_FALSE(broken.complete);
  EXPECT_FALSE(broken.bibliography);
  EXPECT_TRUE(broken.indexes.empty());
}

}  // namespace
}  // namespace lumora::latex
