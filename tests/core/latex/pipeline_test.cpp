// The interactive compile through the project service, over fake engines:
// build folder, diagnostics, failure texts, permits and the compile lock,
// shutdown, and loading an existing PDF.
#include "core/latex/pipeline.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/latex/install.h"
#include "core/latex/log_errors.h"
#include "core/latex/passes.h"
#include "core/latex/preview.h"
#include "core/latex/synctex_inverse.h"
#include "core/projects/paths.h"
#include "core/services/router.h"
#include "tests/core/latex/latex_fixture.h"
#include "tests/support/harness.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::FakeTexBin;
using testing::ScopedEnv;

// A built PDF as the router answers it: base64 text beside its revision.
std::string pdf_text(const OrderedJson& answer) {
  // The checks here are EXPECT, not ASSERT, because gtest's fatal checks return without a value
  // and cannot stand in a function that returns one. A failed decode is reported and then treated
  // as empty bytes, so the revision check and the return never touch an empty optional.
  auto bytes = base64_decode(answer.at("pdfBase64").get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  EXPECT_EQ(answer.at("revision"), projects::revision(bytes.value_or("")));
  return bytes.value_or("");
}

class Pipeline : public ::testing::Test {
 protected:
  // The fakes' folder goes in front of the old PATH, so a lookup finds the fake pdflatex before a
  // real one on the machine. PATH is tested for null first, since building a std::string from a
  // null pointer is undefined. FAKE_TEX_LOG names the same file that calls() reads.
  Pipeline()
      : bin(t.sandbox),
        path("PATH", bin.dir.native() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        log_env("FAKE_TEX_LOG", t.sandbox.path("calls.log").native()) {}

  // Sets root as a side effect. A second call with another name moves root to the new project, so
  // paths built from root belong to the project registered last.
  std::string register_project(const std::string& name = "project") {
    root = t.sandbox.make_dir(name);
    auto project = t.ok("project_register", Json{{"root", root.native()}});
    return project["id"].get<std::string>();
  }

  // Hands back the answer unchecked, so a test can look at a refusal as well as a success.
  dispatch::Answer service(const std::string& id, const std::string& operation, Json args) {
    return t.invoke("project_service", Json{{"projectId", id}, {"operation", operation}, {"args", std::move(args)}});
  }

  // Reads the log anew on each call, which lets a test poll it while engines are still writing. An
  // empty list is how the tests recognise that no engine ran.
  std::vector<std::string> calls() { return testing::read_lines(t.sandbox.path("calls.log")); }

  // Members are built in the order they are declared, and bin, path and log_env all take something
  // from t or bin. Moving t or bin further down would hand the others objects that do not exist
  // yet.
  testing::TestBackend t;
  FakeTexBin bin;
  ScopedEnv path;
  ScopedEnv log_env;
  fs::path root;
};

TEST_F(Pipeline, FirstBuildCopiesLaterBuildsSynchronise) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "\\documentclass{article}");
  // Planted to show that the copy leaves the project's .git folder out; the check below looks for
  // it in the build folder.
  t.sandbox.write_file("project/.git/HEAD", "ref");

  ::testing::internal::CaptureStderr();
  // One capture spans both compiles, so the positions of their lines in the text can be compared:
  // full copy, first total, synchronise, second total.
  auto first = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  auto second = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.ok) << first.error.dump();
  ASSERT_TRUE(second.ok) << second.error.dump();
  EXPECT_EQ(pdf_text(first.value), "%PDF-1.5 fake");
  EXPECT_TRUE(fs::exists(root / ".lumora/build/main.tex"));
  EXPECT_FALSE(fs::exists(root / ".lumora/build/.git"));
  const auto full_copy = diagnostics.find("ms full copy (first build, backend=texlive)\n");
  // The fake's PDF is 13 bytes long, which is why the size is reported as 0KB.
  const auto first_total = diagnostics.find("ms total (reuse=false, backend=TeX Live/pdflatex) pdf_size=0KB\n");
  const auto sync = diagnostics.find("ms sync source files (reuse, backend=texlive)\n");
  const auto second_total = diagnostics.find("ms total (reuse=true, backend=TeX Live/pdflatex) pdf_size=0KB\n");
  EXPECT_NE(full_copy, std::string::npos) << diagnostics;
  EXPECT_NE(sync, std::string::npos) << diagnostics;
  EXPECT_LT(full_copy, first_total);
  EXPECT_LT(first_total, sync);
  EXPECT_LT(sync, second_total);
  EXPECT_NE(diagnostics.find("[latex] +"), std::string::npos);
  EXPECT_NE(diagnostics.find("[texlive] backend: pdflatex (" + bin.dir.native() + "/pdflatex)"), std::string::npos);
}

TEST_F(Pipeline, MissingMainFileRemovesTheStalePdf) {
  const std::string id = register_project();
  // The old PDF has the stem of the main file that is asked for, so it lies where that compile
  // would have put its result. It must go even though no engine starts, or it could later be taken
  // for the output of this compile.
  t.sandbox.write_file("project/.lumora/build/thesis.pdf", "%PDF-1.5 old");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "thesis.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, no_tex_file_found("thesis.tex"));
  // The full text is spelled out beside the helper's result, so a change of wording in
  // no_tex_file_found is noticed here too.
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed\n\nNo .tex file found: \"thesis.tex\". Create a document.tex or main.tex file to compile.");
  EXPECT_FALSE(fs::exists(root / ".lumora/build/thesis.pdf"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Pipeline, PassesWithoutPdfFailAndStillRecordTheBuild) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  // The number after PASS is the fake's own pass counter. Both passes of this first build leave
  // out the PDF, so what fails the compile is the missing output and not a pass reported as
  // failed.
  t.sandbox.write_file("project/fake.env", "PASS1_PDF=0\nPASS2_PDF=0\n");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed (TeX Live/pdflatex)\n\nNo PDF generated\n\n---- LaTeX log context ----\nfake log");
  // The record points at the build folder even after a failure.
  auto edit = service(id, "synctex_edit", Json{{"page", 1}, {"x", 1}, {"y", 1}});
  ASSERT_FALSE(edit.ok);
  // kNoSynctexData says that a build was found and only its SyncTeX data is missing. A project
  // without a record answers kNoBuildFound instead, as LoadExistingPdfPicksTheNewestRealPdf checks
  // before it has any PDF.
  EXPECT_EQ(edit.error, kNoSynctexData);
}

TEST_F(Pipeline, FailedPassesDeleteThisBuildsPdfAndKeepTheLog) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  // Pass 1 keeps the fake's defaults and pass 2 exits with 1, so the failure comes after a pass
  // that went through. The expected text then holds the exit status, the stderr, the log's error
  // lines and the errors section, in that order.
  t.sandbox.write_file("project/fake.env", "PASS2_EXIT=1\nPASS2_STDERR=broken\nPASS2_LOG='! Undefined control sequence.'\n");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed (TeX Live/pdflatex)\n\nCompiler subprocess failed (exit status: 1)\n---- stderr ----\n"
            "broken\n\n---- LaTeX log context ----\n" +
                extract_error_lines("! Undefined control sequence.") + "\n\n" +
                errors_section(log_errors("! Undefined control sequence.")));
  EXPECT_FALSE(fs::exists(root / ".lumora/build/main.pdf"));
  // The log outlives the failure while the PDF does not: the log is needed to explain what went
  // wrong.
  EXPECT_TRUE(fs::exists(root / ".lumora/build/main.log"));
}

// Output files take the stem of the main file and not its folder: chapters/thesis.tex gives
// thesis.pdf directly under the build folder.
TEST_F(Pipeline, MainFileInASubfolderBuildsAtTheTop) {
  const std::string id = register_project();
  t.sandbox.write_file("project/chapters/thesis.tex", "x");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "chapters/thesis.tex"}});
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  EXPECT_TRUE(fs::exists(root / ".lumora/build/thesis.pdf"));
  EXPECT_TRUE(fs::exists(root / ".lumora/build/thesis.log"));
}

// A compile with nothing changed since the last complete build answers its
// PDF without running anything; a changed source, a changed file the engine
// read from outside the project, or a failed build in between runs the
// passes again.
TEST_F(Pipeline, NothingChangedSinceTheLastCompleteBuildAnswersItsPdf) {
  // The steps share one project and one build folder and depend on each other, so they cannot be
  // reordered or run alone.
  const std::string id = register_project();
  const fs::path outside = t.sandbox.write_file("texmf/mine.sty", "v1");
  t.sandbox.write_file("project/main.tex", "x");
  // Kept in a variable because the failing step rewrites fake.env and must repeat these settings.
  // Without them the engine's file record would no longer name the file outside the project.
  const std::string recorder = "RECORDER=1\nOUTSIDE='" + outside.native() + "'\n";
  t.sandbox.write_file("project/fake.env", recorder);
  // passes counts only the engine passes of this one step. An empty pdf means that the compile is
  // expected to fail.
  struct Step {
    const char* what;
    std::function<void()> change;
    int passes;
    std::string pdf;
  };
  // The running total of passes explains the numbers in the failing step: 2 after the first build,
  // then 3, 4 and 5 for the three changes, so the next pass is the 6th, which fails. The compile
  // after it is pass 7 with the new text, and the engine change is pass 8, which has no setting of
  // its own and gives the default text again. A step added earlier shifts PASS6 and PASS7.
  const std::vector<Step> steps = {
      {"first build", [] {}, 2, "%PDF-1.5 fake"},
      {"nothing changed", [] {}, 0, "%PDF-1.5 fake"},
      {"a source changed", [&] { t.sandbox.write_file("project/main.tex", "y"); }, 1, "%PDF-1.5 fake"},
      {"a file outside changed", [&] { t.sandbox.write_file("texmf/mine.sty", "v2"); }, 1, "%PDF-1.5 fake"},
      {"nothing changed again", [] {}, 0, "%PDF-1.5 fake"},
      {"a new file in the project", [&] { t.sandbox.write_file("project/notes.txt", "n"); }, 1, "%PDF-1.5 fake"},
      // The fake counts its passes over the build folder's life: pass 6
      // fails, and the compile after it, with nothing changed, runs again.
      {"a failing build",
       [&] { t.sandbox.write_file("project/fake.env", recorder + "PASS6_EXIT=1\nPASS6_LOG='! broken'\nPASS7_PDFTEXT='%PDF-1.5 new'\n"); },
       1, ""},
      {"nothing changed after a failure", [] {}, 1, "%PDF-1.5 new"},
      {"a different engine", [&] { t.sandbox.write_file("project/main.tex", "% !TEX program = xelatex\ny"); }, 1,
       "%PDF-1.5 fake"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Clearing the log makes the count below belong to this step alone. The fake's pass counter is
    // kept in the build folder and goes on.
    fs::remove(t.sandbox.path("calls.log"));
    auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
    int passes = 0;
    // Only lines that name main.tex as an argument are passes; the fake also logs other lines,
    // such as the end of a pass.
    for (const std::string& call : calls()) passes += call.find(" main.tex") != std::string::npos;
    EXPECT_EQ(passes, step.passes);
    if (step.pdf.empty()) {
      EXPECT_FALSE(answer.ok);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(pdf_text(answer.value), step.pdf);
    // The inverse search still finds the build.
    auto edit = service(id, "synctex_edit", Json{{"page", 1}, {"x", 1}, {"y", 1}});
    EXPECT_NE(edit.error, kNoBuildFound);
  }
}

// Three previews hold the three permits: an interactive compile is refused at
// once and touches nothing; a fourth preview waits its turn.
TEST_F(Pipeline, PreviewsHoldingEveryPermitMakeACompileBusy) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  const fs::path go = t.sandbox.path("go");
  // The previews are called directly, while the compile goes through the service. Both must draw
  // on this one state of the backend, or they would not compete for the same permits.
  LatexCompilerState& state = t.backend.state<LatexCompilerState>();

  std::vector<std::thread> previews;
  // Sized before a thread starts, so the vector never moves and each thread writes only its own
  // element without a lock. The elements are read after the joins.
  std::vector<Result<std::string>> results(4, fail(std::string()));
  for (int i = 0; i < 4; ++i) {
    const std::string dir = "preview" + std::to_string(i);
    t.sandbox.write_file(dir + "/main.tex", "x");
    t.sandbox.write_file(dir + "/fake.env", "PASS1_WAIT='" + go.native() + "'\n");
    // i and dir are captured by value because both change or end with the loop round while the
    // thread still runs.
    previews.emplace_back([&, i, dir] {
      results[i] = compile_preview(t.sandbox.path(dir), "main.tex", "x", t.backend.shutdown_signal(), state);
    });
    // Before the fourth preview starts, the first three must be seen inside their engines, each
    // holding a permit. Otherwise the fourth might take a permit and one of the first three would
    // be the one that waits.
    if (i == 2) {
      ASSERT_TRUE(testing::eventually([&] {
        auto lines = calls();
        return std::count(lines.begin(), lines.end(), "wait 1") == 3;
      }));
    }
  }
  EXPECT_EQ(state.compile_semaphore.available(), 0u);

  auto busy = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, kServerBusy);
  // The refusal comes before the build folder is made, so a busy answer leaves no trace in the
  // project.
  EXPECT_FALSE(fs::exists(root / ".lumora"));

  // This one file releases the three waiting engines. The fourth preview gets a permit only
  // afterwards, finds the file already there and does not wait.
  t.sandbox.write_file("go", "");
  for (auto& preview : previews) preview.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "%PDF-1.5 fake");
  }
  // Every preview has given its permit back, including the one that had to queue.
  EXPECT_EQ(state.compile_semaphore.available(), kCompilePermits);
}

// Engines of a compile and of a preview run at the backend's own priority:
// lowered, a busy machine stretched a few seconds into minutes and previews
// past their budget.
TEST_F(Pipeline, CompilesAndPreviewsRunAtTheOrdinaryPriority) {
  const ScopedEnv niceness_log("FAKE_TEX_NICE", t.sandbox.path("nice.log").native());
  // getpriority may return -1 as a real priority, so an error can be told only from errno, which
  // has to be zero before the call.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  ASSERT_TRUE(service(id, "compile_latex", Json{{"mainFile", "main.tex"}}).ok);
  const auto compiled = testing::read_lines(t.sandbox.path("nice.log"));
  ASSERT_FALSE(compiled.empty());
  for (const std::string& niceness : compiled) EXPECT_EQ(std::stoi(niceness), own);

  t.sandbox.write_file("preview/main.tex", "x");
  ASSERT_TRUE(compile_preview(t.sandbox.path("preview"), "main.tex", "x", t.backend.shutdown_signal(),
                              t.backend.state<LatexCompilerState>())
                  .ok());
  // The preview adds its lines to the same file, so those from index compiled.size() onwards are
  // its own. The check that the list has grown keeps the loop below from passing without looking
  // at anything.
  const auto all = testing::read_lines(t.sandbox.path("nice.log"));
  ASSERT_GT(all.size(), compiled.size());
  for (std::size_t i = compiled.size(); i < all.size(); ++i) EXPECT_EQ(std::stoi(all[i]), own);
}

// Two compiles of one project: the second runs its whole pipeline only after
// the first has returned, so their passes never interleave.
TEST_F(Pipeline, CompilesOfOneProjectRunOneAfterTheOther) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  const fs::path go = t.sandbox.path("go");
  // Each compile runs two passes: the second's first pass writes an
  // auxiliary file the first compile did not.
  t.sandbox.write_file("project/fake.env", "PASS1_WAIT='" + go.native() + "'\nPASS3_AUX=moved\nPASS4_AUX=moved\n");

  // Each thread writes its own answer, and neither is read before both threads are joined.
  dispatch::Answer first, second;
  std::thread a([&] { first = service(id, "compile_latex", Json{{"mainFile", "main.tex"}}); });
  // A line in the log shows that the first compile has an engine running and is therefore well
  // inside its pipeline. Starting the second thread earlier would leave open which of them comes
  // first.
  ASSERT_TRUE(testing::eventually([&] { return !calls().empty(); }));
  std::thread b([&] { second = service(id, "compile_latex", Json{{"mainFile", "main.tex"}}); });
  // Were the second compile not held back, its first pass would start now.
  testing::eventually([&] { return calls().size() > 2; }, std::chrono::milliseconds(500));
  t.sandbox.write_file("go", "");
  a.join();
  b.join();
  ASSERT_TRUE(first.ok) << first.error.dump();
  ASSERT_TRUE(second.ok) << second.error.dump();

  // Pass lines of one compile: "pdflatex ...", maybe "wait n", "done n".
  std::vector<std::string> order;
  // Four letters are enough to tell a start from an end, and cutting there drops the arguments and
  // pass numbers that would differ between lines.
  for (const std::string& line : calls())
    if (line.starts_with("pdflatex") || line.starts_with("done")) order.push_back(line.substr(0, 4));
  // Passes 1 and 2 belong to the first compile, 3 and 4 to the second. Pass 4 writes the same
  // auxiliary text as pass 3, so nothing has moved and no fifth pass follows. Passes running side
  // by side would show as two starts in a row.
  EXPECT_EQ(order, (std::vector<std::string>{"pdfl", "done", "pdfl", "done", "pdfl", "done", "pdfl", "done"}));
}

TEST_F(Pipeline, ShutdownKillsALoopingCompileInsteadOfHanging) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  t.sandbox.write_file("project/fake.env", "PASS1_HANG=1\n");
  dispatch::Answer answer;
  std::thread compile([&] { answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}}); });
  // Shutdown has to meet an engine that is already looping. Raised earlier, it could refuse the
  // compile before any engine started, which would be a different case.
  ASSERT_TRUE(testing::eventually([&] { return testing::file_contains(t.sandbox.path("calls.log"), "hang 1"); }));
  t.backend.shutdown();  // waits for the compile, which the raised signal ends
  compile.join();
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.error.get<std::string>().find(kShuttingDown), std::string::npos) << answer.error.dump();
}

// Sets the modification time and leaves the access time alone through UTIME_OMIT. The function
// returns void because ASSERT_EQ needs that; a failed assert leaves only this helper, not the test
// that called it.
void set_mtime(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Pipeline, LoadExistingPdfPicksTheNewestRealPdf) {
  const std::string id = register_project();
  const Json args{{"mainFile", "main.tex"}};
  auto none = service(id, "load_existing_pdf", args);
  ASSERT_TRUE(none.ok);
  // Having no PDF is not an error: the answer is ok with a null value, and no build is recorded.
  EXPECT_TRUE(none.value.is_null());
  EXPECT_EQ(service(id, "synctex_edit", Json{{"page", 1}, {"x", 0}, {"y", 0}}).error, kNoBuildFound);

  const fs::path beside = t.sandbox.write_file("project/main.pdf", "%PDF-beside");
  const fs::path built = t.sandbox.write_file("project/.lumora/build/main.pdf", "%PDF-built");
  // Fixed times, because files written one after the other may or may not differ in their time
  // stamps. Equal times test the tie; one million seconds more on the built PDF then turns the
  // choice.
  set_mtime(beside, 1'000'000);
  set_mtime(built, 1'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-beside");  // tie: beside the source
  set_mtime(built, 2'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-built");
  // The record now names the build folder (its SyncTeX data is what is missing).
  EXPECT_EQ(service(id, "synctex_edit", Json{{"page", 1}, {"x", 0}, {"y", 0}}).error, kNoSynctexData);
  t.sandbox.write_file("project/.lumora/build/main.pdf", "garbage");
  // Rewriting the file gave it the current time, so it is set again. At 3,000,000 it is the newest
  // candidate, yet its content is no PDF, so the older one beside the source is taken.
  set_mtime(built, 3'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-beside");
}

TEST(FindExistingPdf, RefusesAMainFileWithoutStem) {
  testing::Sandbox sandbox;
  // A path that ends in a slash has an empty file name, so there is no stem from which to form the
  // name of a PDF.
  auto found = find_existing_pdf(sandbox.root(), "chapters/");
  EXPECT_FALSE(found.ok());
  EXPECT_EQ(persistent_build_dir("/p"), fs::path("/p/.lumora/build"));
}

TEST(PdfAnswer, BytesTravelAsBase64WithTheirRevision) {
  // The length is given because the text holds a zero byte: taken as a C string it would end after
  // 6 of its 8 bytes. The 0xff byte is not valid UTF-8, so these bytes could not travel as plain
  // JSON text.
  const std::string pdf("%PDF-\xff\x00\n", 8);
  const OrderedJson answer = pdf_answer(pdf);
  // Comparing the whole dump fixes the order of the keys as well as their values.
  EXPECT_EQ(answer.dump(), R"({"pdfBase64":")" + base64_encode(pdf) + R"(","revision":")" + projects::revision(pdf) + R"("})");
  EXPECT_EQ(base64_decode(answer["pdfBase64"].get<std::string>()), pdf);
}

// ---- the build folder stays beneath the project ---------------------------

TEST_F(Pipeline, ALinkedBuildFolderIsRefusedAndNothingOutsideIsTouched) {
  struct Case {
    const char* link;    // inside the project
    const char* target;  // absolute (under the sandbox) or relative to the link's folder
    bool relative;
  };
  // Each of the two places is linked once by absolute and once by relative path. A relative target
  // counts from the folder that holds the link, so .lumora needs one step up and .lumora/build
  // needs two to reach the same outside folder.
  const Case cases[] = {
      {".lumora", "outside", false},
      {".lumora", "../outside", true},
      {".lumora/build", "outside", false},
      {".lumora/build", "../../outside", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    // Each round takes a new project, since the one before keeps its link. The outside folder is
    // shared, so it is removed at the end of the round and made again.
    const std::string id = register_project("project" + std::to_string(++round));
    t.sandbox.write_file(root.filename().native() + "/main.tex", "x");
    const fs::path outside = t.sandbox.make_dir("outside");
    // What a build would write over, or delete, were the link followed.
    t.sandbox.write_file("outside/main.pdf", "victim pdf");
    t.sandbox.write_file("outside/main.tex", "victim source");
    // With .lumora itself linked, the build folder would be outside/build; with .lumora/build
    // linked, it would be outside. Both places hold a file for the build to hit.
    t.sandbox.write_file("outside/build/main.pdf", "victim pdf");
    // Makes .lumora for the cases that link .lumora/build. For a link at .lumora the parent is the
    // project folder, which is already there.
    fs::create_directories((root / c.link).parent_path());
    fs::create_directory_symlink(c.relative ? fs::path(c.target) : outside, root / c.link);

    auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, projects::kSymlinkUnsupported);
    EXPECT_EQ(testing::read_file(outside / "main.pdf"), "victim pdf");
    EXPECT_EQ(testing::read_file(outside / "main.tex"), "victim source");
    EXPECT_EQ(testing::read_file(outside / "build/main.pdf"), "victim pdf");
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
      entries.push_back(fs::relative(entry.path(), outside).native());
    std::sort(entries.begin(), entries.end());
    // The content checks above cover the files that were there; the full listing also shows that
    // nothing was added beside them.
    EXPECT_EQ(entries, (std::vector<std::string>{"build", "build/main.pdf", "main.pdf", "main.tex"}));
    EXPECT_TRUE(calls().empty()) << "no engine may run";
    fs::remove_all(outside);
  }
}

TEST_F(Pipeline, ADanglingLinkInTheProjectDoesNotStopTheCompile) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  // The target is never created, so opening or copying through this link would fail. The compile
  // has to get past it.
  fs::create_symlink(t.sandbox.path("gone.tex"), root / "old-link.tex");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  EXPECT_EQ(pdf_text(answer.value), "%PDF-1.5 fake");
}

// ---- time limit, and no engine outlives the backend ----------------------

TEST_F(Pipeline, ACompilePastItsTimeLimitIsEndedNamingTheLimit) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  t.sandbox.write_file("project/fake.env", "PASS1_HANG=1\n");
  const auto started = std::chrono::steady_clock::now();
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}, {"timeLimitSeconds", 1}});
  ASSERT_FALSE(answer.ok);
  const std::string error = answer.error.get<std::string>();
  EXPECT_TRUE(error.starts_with("Compilation failed (TeX Live/pdflatex)\n\n")) << error;
  EXPECT_NE(error.find("Compilation stopped: it ran longer than its time limit of 1 second"), std::string::npos) << error;
  // The bound is far above the limit of 1 second so that a slow machine passes, but it still fails
  // if the looping engine is not stopped for its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // Permit and project lock are free again: the next compile runs.
  fs::remove(root / "fake.env");
  // The first compile copied fake.env into the build folder, so the setting that hangs has to go
  // from both places.
  fs::remove(root / ".lumora/build/fake.env");
  auto next = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(next.ok) << next.error.dump();
  EXPECT_EQ(pdf_text(next.value), "%PDF-1.5 fake");
  EXPECT_EQ(time_limit_text(std::chrono::minutes(10)),
            "Compilation stopped: it ran longer than its time limit of 10 minutes");

  // Refused are zero, a negative number, 86401 (one second more than a day), a fraction, and a
  // number sent as text.
  for (const Json& bad : {Json(0), Json(-5), Json(86401), Json(1.5), Json("600")}) {
    auto refused = service(id, "compile_latex", Json{{"mainFile", "main.tex"}, {"timeLimitSeconds", bad}});
    ASSERT_FALSE(refused.ok) << bad.dump();
    EXPECT_EQ(refused.error, kInvalidTimeLimit) << bad.dump();
  }
}

// This needs a backend in a process of its own, since the one inside the test cannot be killed
// without ending the test.
TEST_F(Pipeline, NoEngineOutlivesABackendKilledMidCompile) {
  // Called for the folder and for root; the id belongs to the fixture's backend. The harness keeps
  // its own data folder and registers the same root again below.
  register_project();
  const fs::path engine_pid = t.sandbox.path("engine.pid");
  const fs::path background_pid = t.sandbox.path("background.pid");
  // The engine writes its own id, starts a helper of its own in the
  // background (which stays in its group), then never ends.
  t.sandbox.write_file("project/main.tex", "x");
  // These are shell lines: $! is the id of the helper just put in the background and $$ that of
  // the engine's shell. Both are written before the hang, so the test can wait for the two files.
  t.sandbox.write_file("project/fake.env", "sleep 300 & echo $! > '" + background_pid.native() + "'\necho $$ > '" +
                                               engine_pid.native() + "'\nPASS1_HANG=1\n");
  const fs::path data = t.sandbox.path("harness-data");
  {
    testing::Harness harness(data, t.home(), t.sandbox.path("temp"));
    const Json project = harness.call("project_register", {{"root", root.native()}});
    ASSERT_EQ(project["ok"], true) << project.dump();
    harness.send("project_service", {{"projectId", project["value"]["id"]},
                                     {"operation", "compile_latex"},
                                     {"args", {{"mainFile", "main.tex"}}}});
    const pid_t engine = testing::wait_for_pid_file(engine_pid);
    const pid_t background = testing::wait_for_pid_file(background_pid);
    ASSERT_GT(engine, 0);
    ASSERT_GT(background, 0);
    // The record of the engine's group is written as the engine starts;
    // the kill comes once it is on disk.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(data / kChildrenRecordFolder / std::to_string(engine)); }));
    harness.kill_hard();
    // The engine dies with the backend that started it.
    EXPECT_TRUE(testing::becomes_gone(engine)) << "the engine outlived the killed backend";
    // Its background helper is found by the next start on that data folder.
    testing::Harness next(data, t.home(), t.sandbox.path("temp"));
    // The new backend must be given the same data folder, because the record of the engine's group
    // lies there. Its answer shows that it has started before the helper is looked for.
    EXPECT_EQ(next.call("project_register", {{"root", root.native()}})["ok"], true);
    EXPECT_TRUE(testing::becomes_gone(background)) << "the killed backend's leftovers still run";
    ::kill(engine, SIGKILL);
    ::kill(background, SIGKILL);
  }
}

}  // namespace
}  // namespace lumora::latex
