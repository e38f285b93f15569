/*
 * Turns a TeX log into one piece of install advice: which Debian package holds the file or font
 * that a run could not load. The log is read line by line, and each line is tried first as a
 * missing file and then as an unloadable font. The name found is looked up in two fixed tables,
 * files by full name and fonts by prefix. The first name that a table knows ends the search, and
 * the hint text is then built from that result alone.
 */
#include "core/latex/missing_packages.h"

#include <array>
#include <utility>

#include "core/base/text.h"

namespace lumora::latex {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Style and class files that everyday documents load and that the base set
// of TeX Live packages leaves out (binhex.tex: plain TeX macros that newtxmath
// loads, missing where texlive-fonts-extra is installed without them).
constexpr std::array kFiles{
    Entry{"tikz.sty", "texlive-pictures"},        Entry{"pgf.sty", "texlive-pictures"},
    Entry{"pgfplots.sty", "texlive-pictures"},    Entry{"circuitikz.sty", "texlive-pictures"},
    Entry{"siunitx.sty", "texlive-science"},      Entry{"algorithm2e.sty", "texlive-science"},
    Entry{"algorithm.sty", "texlive-science"},    Entry{"algorithmic.sty", "texlive-science"},
    Entry{"algpseudocode.sty", "texlive-science"}, Entry{"mhchem.sty", "texlive-science"},
    Entry{"physics.sty", "texlive-science"},      Entry{"IEEEtran.cls", "texlive-publishers"},
    Entry{"acmart.cls", "texlive-publishers"},    Entry{"fontawesome5.sty", "texlive-fonts-extra"},
    Entry{"fontawesome.sty", "texlive-fonts-extra"}, Entry{"biblatex.sty", "texlive-bibtex-extra"},
    Entry{"cleveref.sty", "texlive-latex-extra"}, Entry{"minted.sty", "texlive-latex-extra"},
    Entry{"lmodern.sty", "lmodern"},              Entry{"ctex.sty", "texlive-lang-chinese"},
    Entry{"xeCJK.sty", "texlive-lang-chinese"},   Entry{"binhex.tex", "texlive-plain-generic"},
};

// Font name prefixes of the standard PostScript fonts (Zapf Dingbats, which
// hyperref's link marks use under xelatex, Times, Helvetica, Courier, ...).
constexpr std::array kFontPrefixes{
    Entry{"pzd", "texlive-fonts-recommended"}, Entry{"uzd", "texlive-fonts-recommended"},
    Entry{"ptm", "texlive-fonts-recommended"}, Entry{"phv", "texlive-fonts-recommended"},
    Entry{"pcr", "texlive-fonts-recommended"}, Entry{"ppl", "texlive-fonts-recommended"},
    Entry{"pag", "texlive-fonts-recommended"}, Entry{"pbk", "texlive-fonts-recommended"},
    Entry{"pnc", "texlive-fonts-recommended"}, Entry{"pzc", "texlive-fonts-recommended"},
    Entry{"psy", "texlive-fonts-recommended"}, Entry{"put", "texlive-fonts-recommended"},
};

// `! LaTeX Error: File `tikz.sty' not found.`
std::optional<std::string> missing_file(std::string_view line) {
  constexpr std::string_view kOpen = "File `";
  constexpr std::string_view kClose = "' not found";
  const auto open = line.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const auto start = open + kOpen.size();
  // The search for the closing text starts after the opening one, so for "File `tikz.sty' not
  // found" the slice between them is exactly "tikz.sty".
  const auto close = line.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, close - start));
}

// `! Font \XeTeXLink@font=pzdr at 0.00002pt not loadable: ...`
std::optional<std::string> missing_font(std::string_view line) {
  if (!line.starts_with("! Font ") || line.find("not loadable") == std::string_view::npos) return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The name runs from the first "=" to the next blank or colon: "=pzdr at 0.00002pt" gives
  // "pzdr". Without either, it runs to the end of the line.
  std::size_t end = eq + 1;
  while (end < line.size() && line[end] != ' ' && line[end] != ':') ++end;
  std::string_view name = line.substr(eq + 1, end - eq - 1);
  if (name.starts_with('"') || name.starts_with('[')) return std::nullopt;  // a system font by name
  return std::string(name);
}

}  // namespace

std::optional<MissingPackage> missing_package(std::string_view log) {
  for (std::string_view line : split_lines(log)) {
    if (auto file = missing_file(line)) {
      // The whole name must match, case included, so a name with a folder in front is not found
      // here.
      for (const auto& [name, package] : kFiles)
        if (*file == name) return MissingPackage{*file, std::string(package)};
      // A file the table does not know, such as one of the document's own, gives no advice; later
      // lines may still name one it does.
      continue;
    }
    if (auto font = missing_font(line)) {
      // A prefix covers a whole family: "pzdr" starts with "pzd" and so gives
      // texlive-fonts-recommended.
      for (const auto& [prefix, package] : kFontPrefixes)
        if (font->starts_with(prefix)) return MissingPackage{*font, std::string(package)};
    }
  }
  return std::nullopt;
}

std::string missing_package_hint(const MissingPackage& missing) {
  // The result does not say which table it came from, so the dot decides: every name in kFiles has
  // an extension, while a font name like "pzdr" has none. An entry added there without a dot would
  // be called a font.
  const bool font = missing.file.find('.') == std::string::npos;
  return std::string(font ? "The font " : "The file ") + missing.file + " is in the Debian package " +
         missing.package + ": install it with sudo apt-get install " + missing.package + ".";
}

}  // namespace lumora::latex
