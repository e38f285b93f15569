// Template previews: the cache and its key, the memoised version lines, the
// checks before and after a build, and shutdown. The builds are real TeX Live
// runs through a wrapper in front of pdflatex that counts the compiles and
// answers "--version" with a line the test chooses.
#include "core/templates/preview.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/process/process.h"
#include "core/projects/paths.h"
#include "core/runtime/fifo_lock.h"
#include "tests/core/latex/latex_fixture.h"
#include "tests/core/templates/fixture.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;
using testing::kArticle;

constexpr std::string_view kDocument = "\\documentclass{article}\n\\begin{document}\nHello preview\n\\end{document}\n";

class Preview : public testing::TemplatesTest {
 protected:
  // The real pdflatex is looked up before wrap() puts a program of the same name first on PATH.
  // Looked up afterwards it would be the wrapper itself, which would then exec itself without end.
  // The body comes last because wrap() needs bin, log and real_pdflatex, and revision() needs the
  // template to exist.
  Preview()
      : real_pdflatex(process::find_in_path("pdflatex", std::getenv("PATH") ? std::getenv("PATH") : "")),
        bin(t.sandbox.make_dir("bin")),
        log(t.sandbox.path("wrapper.log")),
        path(std::make_unique<testing::ScopedEnv>("PATH", bin.native() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""))) {
    wrap("first");
    add("doc", {{"main.tex", std::string(kDocument)}, {"template.json", R"({"name":"Doc"})"}});
    rev = revision("doc");
  }

  // (Re)writes the wrapper as a new file, as an upgrade would.
  void wrap(std::string_view version) const {
    const fs::path script = bin / "pdflatex";
    // The script is written and made executable under another name, then renamed over the old one.
    // The name pdflatex therefore goes from one complete script to the next in a single step and
    // refers to a different file afterwards.
    const fs::path next = bin / "pdflatex.new";
    // A version query logs "version" and prints two lines, the first ending in CR LF, so a reader
    // has to cut both the carriage return and the second line. A call with another first argument
    // logs "compile" and hands over to the real program; without one it runs false, so the compile
    // fails.
    t.sandbox.write_file(next.lexically_relative(t.sandbox.root()).native(),
                         "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo version >> '" + log.native() + "';"
                         " printf 'pdfTeX (wrapped %s)\\r\\nsecond line\\n' '" + std::string(version) + "'; exit 0; fi\n"
                         "echo compile >> '" + log.native() + "'\n"
                         "exec '" + (real_pdflatex ? real_pdflatex->native() : std::string("false")) + "' \"$@\"\n");
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, script);
  }

  // Counts whole log lines equal to `what`. The log appears with the first call of the wrapper, so
  // a missing file means zero calls.
  int count(std::string_view what) const {
    if (!fs::exists(log)) return 0;
    int n = 0;
    for (const auto& line : testing::read_lines(log)) n += line == what;
    return n;
  }

  fs::path cache() const { return t.sandbox.path("data") / kPreviewFolder; }
  // A cache folder that does not exist yet reads as an empty list, so a test for "nothing cached"
  // holds whether or not a preview got as far as creating it.
  std::vector<std::string> cache_entries() const {
    return fs::exists(cache()) ? testing::tree(cache()) : std::vector<std::string>{};
  }

  Json args(std::string_view id, std::string_view revision, bool retry = false) const {
    return Json{{"id", id}, {"revision", revision}, {"retry", retry}};
  }

  // The PDF a successful preview answered.
  std::string pdf_of(const OrderedJson& answer) const {
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // the next line returns before the fields of a non-object are read.
    EXPECT_TRUE(answer.is_object()) << answer.dump();
    if (!answer.is_object()) return {};
    auto pdf = base64_decode(answer["pdfBase64"].get<std::string>());
    EXPECT_TRUE(pdf.has_value());
    // The revision in the answer is that of the PDF bytes, not the template revision the caller
    // sent.
    EXPECT_EQ(answer["revision"], projects::revision(pdf.value_or("")));
    return pdf.value_or("");
  }

  void require_tex() const {
    if (!real_pdflatex) GTEST_SKIP() << "pdflatex is not installed";
  }

  // Members are initialised in this order, whatever the constructor lists: the lookup of the real
  // program comes before PATH is changed, and bin must exist before path is built from it.
  std::optional<fs::path> real_pdflatex;
  fs::path bin;
  fs::path log;
  std::unique_ptr<testing::ScopedEnv> path;
  std::string rev;
};

TEST_F(Preview, TheFirstCallCompilesTheSecondComesFromTheCacheAndRetryRebuilds) {
  require_tex();
  const std::string first = pdf_of(t.ok("template_preview", args("private:doc", rev)));
  EXPECT_TRUE(first.starts_with("%PDF-"));
  // One build may run pdflatex more than once, so the first build's count is the unit for the
  // rest. If it took 2 runs, the retry must bring the log to 4 and the next rebuild to 6.
  const int compiles = count("compile");
  EXPECT_GE(compiles, 1);
  std::vector<std::string> entries = cache_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].ends_with(".pdf"));
  // 40 characters of digest and 4 of ".pdf".
  EXPECT_EQ(entries[0].size(), 44u);

  // Cached: no compile, and the version query is not run again either.
  EXPECT_EQ(pdf_of(t.ok("template_preview", args("private:doc", rev))), first);
  EXPECT_EQ(count("compile"), compiles);
  EXPECT_EQ(count("version"), 1);

  // Retry compiles again and replaces the file.
  pdf_of(t.ok("template_preview", args("private:doc", rev, true)));
  EXPECT_EQ(count("compile"), 2 * compiles);
  // The retry flag is no part of the key, so the rebuilt PDF takes the same name and no second
  // file appears.
  EXPECT_EQ(cache_entries(), entries);

  // A cache file too short to be a PDF is no hit: rebuilt and replaced.
  t.sandbox.write_file((cache() / entries[0]).lexically_relative(t.sandbox.root()).native(), "%PD");
  pdf_of(t.ok("template_preview", args("private:doc", rev)));
  EXPECT_EQ(count("compile"), 3 * compiles);
  EXPECT_TRUE(testing::read_file(cache() / entries[0]).starts_with("%PDF-"));
  // Long enough this time but without the %PDF- start, so the content is what turns it down, not
  // the length.
  t.sandbox.write_file((cache() / entries[0]).lexically_relative(t.sandbox.root()).native(), "not a pdf at all");
  pdf_of(t.ok("template_preview", args("private:doc", rev)));
  EXPECT_EQ(count("compile"), 4 * compiles);

  // A new engine version is a new key: a new file beside the old one.
  wrap("second");
  pdf_of(t.ok("template_preview", args("private:doc", rev)));
  EXPECT_EQ(count("compile"), 5 * compiles);
  // The five previews before the upgrade shared one query. The replaced program file makes the
  // remembered line stale and costs exactly one more.
  EXPECT_EQ(count("version"), 2);
  EXPECT_EQ(cache_entries().size(), 2u);

  // A new revision of the template is a new key too.
  write("doc", "main.tex", std::string(kArticle));
  const std::string changed = revision("doc");
  // PDFs for the old revision are still in the cache, yet the call is refused: the revision is
  // compared with the template on disk before the cache may answer.
  EXPECT_EQ(t.error("template_preview", args("private:doc", rev)), kTemplateChanged);
  pdf_of(t.ok("template_preview", args("private:doc", changed)));
  EXPECT_EQ(cache_entries().size(), 3u);
}

TEST_F(Preview, ACompileErrorLeavesNoWorkFolderAndNothingCached) {
  require_tex();
  add("broken", {{"main.tex", "\\documentclass{article}\n\\begin{document}\n\\undefinedcommand\n\\end{document}\n"}});
  const std::string broken = revision("broken");
  const std::string error = t.error("template_preview", args("private:broken", broken));
  EXPECT_NE(error.find("Undefined control sequence"), std::string::npos) << error;
  // Covers the PDF as well as what the build left behind, since either would appear in the
  // listing.
  EXPECT_EQ(cache_entries(), std::vector<std::string>{});
}

TEST_F(Preview, LeftoversOfACrashAreRemovedByTheNextPreview) {
  require_tex();
  // Two kinds of leftover, a work folder with something inside it and a half-written temporary
  // file, next to a finished PDF of another key that the cleaning must spare.
  fs::create_directories(cache() / "work-00000000-0000-4000-8000-000000000000/sub");
  t.sandbox.write_file((cache() / "0123.00000000-0000-4000-8000-000000000000.tmp").lexically_relative(t.sandbox.root()).native(),
                       "%PDF-half");
  t.sandbox.write_file((cache() / "kept.pdf").lexically_relative(t.sandbox.root()).native(), "%PDF-1.5 other");
  pdf_of(t.ok("template_preview", args("private:doc", rev)));
  const auto entries = cache_entries();
  ASSERT_EQ(entries.size(), 2u);
  // The new PDF is named by hexadecimal digits, which sort before "k", so it is entry 0 and the
  // spared file entry 1.
  EXPECT_EQ(entries[1], "kept.pdf");
}

TEST_F(Preview, TheIdentityNamesEachProgramAndAMissingOne) {
  // The toolchain as a machine without bibliography tools would report it;
  // the compile stands in for TeX.
  int compiles = 0;
  PreviewTools tools;
  tools.toolchain = [&](std::string_view) -> Result<std::vector<latex::ToolchainEntry>> {
    return std::vector<latex::ToolchainEntry>{{"pdflatex", bin / "pdflatex"}, {"bibtex", std::nullopt}, {"biber", std::nullopt}};
  };
  tools.compile = [&](const fs::path& work, std::string_view main, std::string_view source, const runtime::ShutdownSignal&,
                      latex::LatexCompilerState&) -> Result<std::string> {
    ++compiles;
    EXPECT_EQ(main, "main.tex");
    EXPECT_EQ(source, kDocument);
    EXPECT_EQ(testing::read_file(work / "main.tex"), kDocument);
    // The work folder gets the document's files without the template's own description.
    EXPECT_FALSE(fs::exists(work / "template.json"));
    return std::string("%PDF-1.5 fake");
  };
  auto built = preview(t.backend, "private:doc", rev, false, tools);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(*built, "%PDF-1.5 fake");
  // Each program adds its path, a colon, the first line of its version output and a semicolon. The
  // wrapper's "pdfTeX (wrapped first)" has lost its carriage return and second line here, and a
  // program without a path is written as "unavailable".
  const std::string identity = (bin / "pdflatex").native() + ":pdfTeX (wrapped first);bibtex:unavailable;biber:unavailable;";
  const std::string digest = projects::revision(cache_key("private:doc", rev, identity));
  EXPECT_EQ(cache_entries(), std::vector<std::string>{digest + ".pdf"});
  EXPECT_EQ(cache_key("private:x", "r", "i;"), "preview-v1:private:x:r:i;");

  // The fake output begins with %PDF- and is long enough to pass as a cached PDF, so the second
  // call is a hit and neither compiles nor asks for a version.
  ASSERT_TRUE(preview(t.backend, "private:doc", rev, false, tools).ok());
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(count("version"), 1);
}

TEST_F(Preview, TheTemplateIsCheckedBeforeAnythingIsBuilt) {
  // Well formed but not the template's revision, which gives the same answer as a template edited
  // since the page read it.
  EXPECT_EQ(t.error("template_preview", args("private:doc", std::string(40, '0'))), kTemplateChanged);
  EXPECT_EQ(t.error("template_preview", args("doc", rev)), "Unknown private template");
  // 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the line break after it
  // cannot continue one.
  add("latin", {{"main.tex", "\\documentclass{article}\n\\begin{document}\ncaf\xe9\n\\end{document}\n"}});
  EXPECT_EQ(t.error("template_preview", args("private:latin", revision("latin"))), kMainNotUtf8);
  // Not even a version query ran, so all three refusals come before the toolchain is looked at.
  EXPECT_EQ(count("version"), 0);
  EXPECT_EQ(cache_entries(), std::vector<std::string>{});
}

TEST_F(Preview, AVersionQueryThatFailsEndsThePreview) {
  PreviewTools tools;
  tools.toolchain = [&](std::string_view) -> Result<std::vector<latex::ToolchainEntry>> {
    // A program listed with a path must start. This differs from an empty entry, which only enters
    // the identity as unavailable.
    return std::vector<latex::ToolchainEntry>{{"pdflatex", bin / "absent"}, {"bibtex", std::nullopt}, {"biber", std::nullopt}};
  };
  auto built = preview(t.backend, "private:doc", rev, false, tools);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "Cannot start " + (bin / "absent").native() + ": No such file or directory");
}

// A cold or busy machine: every TeX program takes longer over "--version"
// than the five seconds once allowed (biber's first start alone can). The
// queries are no failure while the preview's budget lasts.
TEST_F(Preview, SlowVersionQueriesStillGiveThePreview) {
  require_tex();
  const fs::path slow = t.sandbox.make_dir("slow");
  // PATH already begins with the wrapper's folder here, so the slow pdflatex hands over to the
  // wrapper, and that to the real program.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const char* name : {"pdflatex", "xelatex", "lualatex", "bibtex", "biber"}) {
    const auto real = process::find_in_path(name, path);
    if (!real) continue;
    // Only version queries sleep; for a compile the test fails, the sleep is skipped and exec
    // follows at once.
    const fs::path script = t.sandbox.write_file(
        "slow/" + std::string(name),
        "#!/bin/sh\n[ \"$1\" = --version ] && sleep 6\nexec '" + real->native() + "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  const testing::ScopedEnv slow_first("PATH", slow.native() + ":" + path);
  EXPECT_TRUE(pdf_of(t.ok("template_preview", args("private:doc", rev))).starts_with("%PDF-"));
}

TEST_F(Preview, AVersionQueryPastTheBudgetSaysWhichProgramRanOut) {
  // Through exec the sleep takes the shell's place, so killing the started process ends the sleep
  // too. Its 300 seconds exceed the 120 allowed below, so meeting that limit shows it was not
  // waited for.
  const fs::path hang = t.sandbox.write_file("bin/hang", "#!/bin/sh\nexec sleep 300\n");
  fs::permissions(hang, fs::perms::owner_all);
  PreviewTools tools;
  tools.toolchain = [&](std::string_view) -> Result<std::vector<latex::ToolchainEntry>> {
    return std::vector<latex::ToolchainEntry>{{"pdflatex", bin / "pdflatex"}, {"bibtex", std::nullopt}, {"biber", hang}};
  };
  tools.compile = [](const fs::path&, std::string_view, std::string_view, const runtime::ShutdownSignal&,
                     latex::LatexCompilerState&) -> Result<std::string> {
    ADD_FAILURE() << "nothing is compiled when the toolchain is unknown";
    return std::string("%PDF-1.5 fake");
  };
  tools.version_budget = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  auto built = preview(t.backend, "private:doc", rev, false, tools);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "Timed out asking " + hang.native() + " for its version (2 seconds)");
  // Killed when the budget ran out, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
  EXPECT_EQ(cache_entries(), std::vector<std::string>{});
}

TEST_F(Preview, ShutdownWhileWaitingForTheLockAnswersThatTheBackendShutsDown) {
  // The test takes the preview lock itself, which leaves the call below no way forward except
  // being woken by the shutdown.
  runtime::FifoLock& lock = t.backend.state<TemplatesState>().preview_lock;
  lock.lock();
  dispatch::Answer answer;
  std::thread waiter([&] { answer = t.invoke("template_preview", args("private:doc", rev)); });
  // Shutdown may start only once the call is queued. Otherwise the call could be refused on
  // arrival and the wait would go untested.
  ASSERT_TRUE(testing::eventually([&] { return lock.waiting() == 1; }));
  std::thread quit([&] { t.backend.shutdown(); });
  // Returns while the test still holds the lock, so the waiter gave up its place and was not
  // handed the lock. Joining also makes it right to read `answer` here.
  waiter.join();
  quit.join();
  lock.unlock();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "Backend is shutting down");
  EXPECT_EQ(count("version"), 0);
  EXPECT_EQ(t.error("template_preview", args("private:doc", rev)), "Backend is shutting down");
}

}  // namespace
}  // namespace lumora::templates
