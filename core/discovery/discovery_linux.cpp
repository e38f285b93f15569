#include <fstream>

#include "core/discovery/discovery.h"

namespace lumora::discovery {
namespace {

namespace fs = std::filesystem;

// The value of a user-dirs.dirs line: double-quoted, with backslash escapes.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
      continue;
    }
    out.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> xdg_documents_dir(const fs::path& home) {
  // Read the file rather than run xdg-user-dir: no child process for a
  // picker listing, and the backend's configured home is the one that counts.
  std::ifstream in(home / ".config" / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<fs::path> found;
  std::string line;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with(kKey)) continue;
    auto value = unquote(text.substr(kKey.size()));
    if (!value) continue;
    if (*value == "$HOME" || *value == "$HOME/") {
      found.reset();  // a folder set to the home folder is switched off
    } else if (value->starts_with("$HOME/")) {
      found = home / value->substr(6);
    } else if (!value->empty() && value->front() == '/') {
      found = fs::path(*value);
    }
  }
  return found;
}

std::vector<fs::path> documents_folders(const fs::path& home) {
  std::vector<fs::path> out{home / "Documents"};
  if (auto xdg = xdg_documents_dir(home); xdg && xdg->lexically_normal() != out.front().lexically_normal())
    out.push_back(*xdg);
  return out;
}

}  // namespace lumora::discovery
