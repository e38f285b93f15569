// Which Debian package holds a font or style file that a failed build could
// not find, for the common ones, so the failure report can say what to install.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::latex {

// The Debian package of a missing file or font named in the log, or nothing.
struct MissingPackage {
  std::string file;     // "tikz.sty", or the font name ("pzdr")
  std::string package;  // "texlive-pictures"
};

std::optional<MissingPackage> missing_package(std::string_view log);

// "The file tikz.sty is in the Debian package texlive-pictures: install it
// with sudo apt-get install texlive-pictures."
std::string missing_package_hint(const MissingPackage& missing);

}  // namespace lumora::latex
