// The interactive compile through the project service, over fake engines:
// build folder, diagnostics, failure texts, permits and the compile lock,
// shutdown, and loading an existing PDF.
#include "core/latex/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/latex/passes.h"
#include "core/latex/preview.h"
#include "core/latex/synctex_inverse.h"
#include "core/services/router.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::FakeTexBin;
using testing::ScopedEnv;

std::string pdf_text(const OrderedJson& bytes) {
  std::string out;
  for (const auto& byte : bytes) out += static_cast<char>(byte.get<int>());
  return out;
}

class Pipeline : public ::testing::Test {
 protected:
  Pipeline()
      : bin(t.sandbox),
        path("PATH", bin.dir.native() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        log_env("FAKE_TEX_LOG", t.sandbox.path("calls.log").native()) {}

  std::string register_project(const std::string& name = "project") {
    root = t.sandbox.make_dir(name);
    auto project = t.ok("project_register", Json{{"root", root.native()}});
    return project["id"].get<std::string>();
  }

  dispatch::Answer service(const std::string& id, const std::string& operation, Json args) {
    return t.invoke("project_service", Json{{"projectId", id}, {"operation", operation}, {"args", std::move(args)}});
  }

  std::vector<std::string> calls() { return testing::read_lines(t.sandbox.path("calls.log")); }

  testing::TestBackend t;
  FakeTexBin bin;
  ScopedEnv path;
  ScopedEnv log_env;
  fs::path root;
};

TEST_F(Pipeline, FirstBuildCopiesLaterBuildsSynchronise) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "\\documentclass{article}");
  t.sandbox.write_file("project/.git/HEAD", "ref");

  ::testing::internal::CaptureStderr();
  auto first = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  auto second = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.ok) << first.error.dump();
  ASSERT_TRUE(second.ok) << second.error.dump();
  EXPECT_EQ(pdf_text(first.value), "%PDF-1.5 fake");
  EXPECT_TRUE(fs::exists(root / ".lumora/build/main.tex"));
  EXPECT_FALSE(fs::exists(root / ".lumora/build/.git"));
  const auto full_copy = diagnostics.find("ms full copy (first build, backend=texlive)\n");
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
  t.sandbox.write_file("project/.lumora/build/thesis.pdf", "%PDF-1.5 old");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "thesis.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, no_tex_file_found("thesis.tex"));
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed\n\nNo .tex file found: \"thesis.tex\". Create a document.tex or main.tex file to compile.");
  EXPECT_FALSE(fs::exists(root / ".lumora/build/thesis.pdf"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Pipeline, PassesWithoutPdfFailAndStillRecordTheBuild) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  t.sandbox.write_file("project/fake.env", "PASS1_PDF=0\nPASS2_PDF=0\n");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed (TeX Live/pdflatex)\n\nNo PDF generated\n\n---- LaTeX log context ----\nfake log");
  // The record points at the build folder even after a failure.
  auto edit = service(id, "synctex_edit", Json{{"page", 1}, {"x", 1}, {"y", 1}});
  ASSERT_FALSE(edit.ok);
  EXPECT_EQ(edit.error, kNoSynctexData);
}

TEST_F(Pipeline, FailedPassesDeleteThisBuildsPdfAndKeepTheLog) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  t.sandbox.write_file("project/fake.env", "PASS2_EXIT=1\nPASS2_STDERR=broken\nPASS2_LOG='! Undefined control sequence.'\n");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.get<std::string>(),
            "Compilation failed (TeX Live/pdflatex)\n\nCompiler subprocess failed (exit status: 1)\n---- stderr ----\n"
            "broken\n\n---- LaTeX log context ----\n" +
                extract_error_lines("! Undefined control sequence."));
  EXPECT_FALSE(fs::exists(root / ".lumora/build/main.pdf"));
  EXPECT_TRUE(fs::exists(root / ".lumora/build/main.log"));
}

TEST_F(Pipeline, MainFileInASubfolderBuildsAtTheTop) {
  const std::string id = register_project();
  t.sandbox.write_file("project/chapters/thesis.tex", "x");
  auto answer = service(id, "compile_latex", Json{{"mainFile", "chapters/thesis.tex"}});
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  EXPECT_TRUE(fs::exists(root / ".lumora/build/thesis.pdf"));
  EXPECT_TRUE(fs::exists(root / ".lumora/build/thesis.log"));
}

// Three previews hold the three permits: an interactive compile is refused at
// once and touches nothing; a fourth preview waits its turn.
TEST_F(Pipeline, PreviewsHoldingEveryPermitMakeACompileBusy) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  const fs::path go = t.sandbox.path("go");
  LatexCompilerState& state = t.backend.state<LatexCompilerState>();

  std::vector<std::thread> previews;
  std::vector<Result<std::string>> results(4, fail(std::string()));
  for (int i = 0; i < 4; ++i) {
    const std::string dir = "preview" + std::to_string(i);
    t.sandbox.write_file(dir + "/main.tex", "x");
    t.sandbox.write_file(dir + "/fake.env", "PASS1_WAIT='" + go.native() + "'\n");
    previews.emplace_back([&, i, dir] {
      results[i] = compile_preview(t.sandbox.path(dir), "main.tex", "x", t.backend.shutdown_signal(), state);
    });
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
  EXPECT_FALSE(fs::exists(root / ".lumora"));

  t.sandbox.write_file("go", "");
  for (auto& preview : previews) preview.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "%PDF-1.5 fake");
  }
  EXPECT_EQ(state.compile_semaphore.available(), kCompilePermits);
}

// Two compiles of one project: the second runs its whole pipeline only after
// the first has returned, so their passes never interleave.
TEST_F(Pipeline, CompilesOfOneProjectRunOneAfterTheOther) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  const fs::path go = t.sandbox.path("go");
  t.sandbox.write_file("project/fake.env", "PASS1_WAIT='" + go.native() + "'\n");

  dispatch::Answer first, second;
  std::thread a([&] { first = service(id, "compile_latex", Json{{"mainFile", "main.tex"}}); });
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
  for (const std::string& line : calls())
    if (line.starts_with("pdflatex") || line.starts_with("done")) order.push_back(line.substr(0, 4));
  EXPECT_EQ(order, (std::vector<std::string>{"pdfl", "done", "pdfl", "done", "pdfl", "done", "pdfl", "done"}));
}

TEST_F(Pipeline, ShutdownKillsALoopingCompileInsteadOfHanging) {
  const std::string id = register_project();
  t.sandbox.write_file("project/main.tex", "x");
  t.sandbox.write_file("project/fake.env", "PASS1_HANG=1\n");
  dispatch::Answer answer;
  std::thread compile([&] { answer = service(id, "compile_latex", Json{{"mainFile", "main.tex"}}); });
  ASSERT_TRUE(testing::eventually([&] { return testing::file_contains(t.sandbox.path("calls.log"), "hang 1"); }));
  t.backend.shutdown();  // waits for the compile, which the raised signal ends
  compile.join();
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.error.get<std::string>().find(kShuttingDown), std::string::npos) << answer.error.dump();
}

void set_mtime(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Pipeline, LoadExistingPdfPicksTheNewestRealPdf) {
  const std::string id = register_project();
  const Json args{{"mainFile", "main.tex"}};
  auto none = service(id, "load_existing_pdf", args);
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());
  EXPECT_EQ(service(id, "synctex_edit", Json{{"page", 1}, {"x", 0}, {"y", 0}}).error, kNoBuildFound);

  const fs::path beside = t.sandbox.write_file("project/main.pdf", "%PDF-beside");
  const fs::path built = t.sandbox.write_file("project/.lumora/build/main.pdf", "%PDF-built");
  set_mtime(beside, 1'000'000);
  set_mtime(built, 1'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-beside");  // tie: beside the source
  set_mtime(built, 2'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-built");
  // The record now names the build folder (its SyncTeX data is what is missing).
  EXPECT_EQ(service(id, "synctex_edit", Json{{"page", 1}, {"x", 0}, {"y", 0}}).error, kNoSynctexData);
  t.sandbox.write_file("project/.lumora/build/main.pdf", "garbage");
  set_mtime(built, 3'000'000);
  EXPECT_EQ(pdf_text(service(id, "load_existing_pdf", args).value), "%PDF-beside");
}

TEST(FindExistingPdf, RefusesAMainFileWithoutStem) {
  testing::Sandbox sandbox;
  auto found = find_existing_pdf(sandbox.root(), "chapters/");
  EXPECT_FALSE(found.ok());
  EXPECT_EQ(persistent_build_dir("/p"), fs::path("/p/.lumora/build"));
}

}  // namespace
}  // namespace lumora::latex
