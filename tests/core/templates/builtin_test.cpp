// The page's built-in templates on the real TeX Live: the main file a new
// project receives from each of them compiles. Each starter is the page's golden
// (web/src/templates/golden/starter/), previewed as a private template would be.
#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/process/process.h"
#include "tests/core/latex/latex_fixture.h"
#include "tests/core/templates/fixture.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

class Builtin : public testing::TemplatesTest, public ::testing::WithParamInterface<std::string> {};

bool has_tex_file(std::string_view name) {
  process::RunOptions options;
  options.argv = {"kpsewhich", std::string(name)};
  options.timeout = std::chrono::seconds(30);
  auto run = process::run(options);
  return run.ok() && run->success();
}

TEST_P(Builtin, TheStarterOfANewProjectCompiles) {
  if (!process::find_in_path("pdflatex", std::getenv("PATH") ? std::getenv("PATH") : ""))
    GTEST_SKIP() << "pdflatex is not installed";
  const std::string id = GetParam();
  const fs::path golden = testing::source_dir() / "web/src/templates/golden/starter" / (id + ".tex");
  add(id, {{"main.tex", testing::read_file(golden)}, {"references.bib", "% Add your references here\n"}});
  const Json args{{"id", "private:" + id}, {"revision", revision(id)}, {"retry", false}};

  // The CV's icons come from texlive-fonts-extra, which set-up leaves out: the
  // compile names the missing file instead.
  if (id == "cv-modern" && !has_tex_file("fontawesome5.sty")) {
    EXPECT_NE(t.error("template_preview", args).find("fontawesome5.sty"), std::string::npos);
    return;
  }
  const OrderedJson answer = t.ok("template_preview", args);
  const auto pdf = base64_decode(answer["pdfBase64"].get<std::string>());
  ASSERT_TRUE(pdf.has_value());
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
}

// What a machine without the CV's icon font sees, with a package no machine has.
TEST_F(Builtin, AMissingPackageIsNamedInTheFailure) {
  if (!process::find_in_path("pdflatex", std::getenv("PATH") ? std::getenv("PATH") : ""))
    GTEST_SKIP() << "pdflatex is not installed";
  add("missing", {{"main.tex", "\\documentclass{article}\n\\usepackage{lumoranosuchpackage}\n"
                               "\\begin{document}\nx\n\\end{document}\n"}});
  const Json args{{"id", "private:missing"}, {"revision", revision("missing")}, {"retry", false}};
  EXPECT_NE(t.error("template_preview", args).find("lumoranosuchpackage.sty"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(All, Builtin,
                         ::testing::Values("paper-standard", "paper-ieee", "paper-acm", "thesis-standard",
                                           "presentation-beamer", "poster-academic", "cv-modern", "letter-formal",
                                           "report-technical", "book-standard", "newsletter", "report-scientific",
                                           "blank"),
                         [](const auto& param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace lumora::templates
