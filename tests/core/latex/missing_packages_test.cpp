// Failure reports name the Debian package of a missing font or style file.
#include "core/latex/missing_packages.h"

#include <gtest/gtest.h>

#include "core/latex/passes.h"

namespace lumora::latex {
namespace {

// Runs missing_package over short logs and compares the file and the package it names, or expects
// no answer where the row's file is empty. A last test checks that compilation_failure closes its
// report with the install sentence for such a log, and that missing_package_hint words the
// sentence for a font as well.
struct Case {
  const char* name;
  const char* log;
  const char* file;     // empty: no package is named
  const char* package;
};

class MissingPackages : public ::testing::TestWithParam<Case> {};

TEST_P(MissingPackages, NamesThePackage) {
  const Case& c = GetParam();
  auto found = missing_package(c.log);
  // A row without a file ends here, so its package text is not looked at.
  if (*c.file == '\0') {
    EXPECT_FALSE(found.has_value());
    return;
  }
  // ASSERT, not EXPECT: `found` is dereferenced next, which is undefined for an empty optional.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->file, c.file);
  EXPECT_EQ(found->package, c.package);
}

// The first row's font is a bare name between `=` and ` at`, without an extension. The rows for
// mythesis.sty and for the quoted font name have the same message forms as rows that succeed, yet
// must give no package, so a matching message alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Logs, MissingPackages,
    ::testing::Values(
        Case{"ZapfDingbatsUnderXelatex",
             "(/usr/share/texlive/texmf-dist/tex/latex/hyperref/hxetex.def)\n"
             "! Font \\XeTeXLink@font=pzdr at 0.00002pt not loadable: Metric (TFM) file or installed font not found.\n"
             "<to be read again>\n",
             "pzdr", "texlive-fonts-recommended"},
        Case{"Tikz", "! LaTeX Error: File `tikz.sty' not found.\n\nType X to quit or <RETURN> to proceed,\n",
             "tikz.sty", "texlive-pictures"},
        Case{"Siunitx", "! LaTeX Error: File `siunitx.sty' not found.\n", "siunitx.sty", "texlive-science"},
        Case{"IEEEtran", "! LaTeX Error: File `IEEEtran.cls' not found.\n", "IEEEtran.cls", "texlive-publishers"},
        Case{"Fontawesome", "! LaTeX Error: File `fontawesome5.sty' not found.\n", "fontawesome5.sty",
             "texlive-fonts-extra"},
        Case{"BinhexOfNewtxmath", "! LaTeX Error: File `binhex.tex' not found.\n", "binhex.tex", "texlive-plain-generic"},
        Case{"AnUnknownFileNamesNothing", "! LaTeX Error: File `mythesis.sty' not found.\n", "", ""},
        Case{"ASystemFontByNameNamesNothing",
             "! Font \\TU/DejaVu(0)/m/n/10=\"Nonexistent Font\" at 10pt not loadable: Metric (TFM) file or "
             "installed font not found.\n",
             "", ""},
        Case{"AnOrdinaryErrorNamesNothing", "! Undefined control sequence.\nl.5 \\foo\n", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MissingPackages, TheFailureReportEndsWithTheInstallHint) {
  const std::string log = "! LaTeX Error: File `tikz.sty' not found.\n\nl.3 \\usepackage{tikz}\n";
  const std::string report = compilation_failure("TeX Live/pdflatex", fail("Compiler subprocess failed"), log);
  EXPECT_TRUE(report.starts_with("Compilation failed (TeX Live/pdflatex)\n\n")) << report;
  // The hint has to be the very last text of the report; what stands between the heading and the
  // hint is left unchecked here.
  EXPECT_TRUE(report.ends_with("\n\nThe file tikz.sty is in the Debian package texlive-pictures: install it with sudo "
                               "apt-get install texlive-pictures."))
      << report;
  // pzdr is called a font, while tikz.sty above is called a file.
  EXPECT_EQ(missing_package_hint({"pzdr", "texlive-fonts-recommended"}),
            "The font pzdr is in the Debian package texlive-fonts-recommended: install it with sudo apt-get install "
            "texlive-fonts-recommended.");
}

}  // namespace
}  // namespace lumora::latex
