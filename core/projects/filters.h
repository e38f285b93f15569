// The name tables that decide what a listing or a snapshot of a project leaves
// out. Kept in one place so the listing, both snapshot policies and their tests
// read the same lists.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace lumora::projects {

// Dependency, virtual-environment and build-output folders: never walked.
inline constexpr std::array<std::string_view, 5> kLeftOutFolders = {"env", "venv", "target", "__pycache__",
                                                                     "node_modules"};

// Generated TeX and Python by-products that no snapshot keeps (exact,
// case-sensitive extensions).
inline constexpr std::array<std::string_view, 13> kGeneratedExtensions = {
    "aux", "log", "out", "toc", "lof", "lot", "fls", "blg", "bbl", "bcf", "pyc", "synctex", "fdb_latexmk"};

// Secrets, repositories and the system's own folders, which an isolated
// snapshot keeps out of agent workspaces whatever their type.
inline constexpr std::array<std::string_view, 6> kIsolatedLeftOutNames = {".git",    ".env",         ".venv",
                                                                          ".lumora", ".dazazuridur", ".radeverovuru"};
inline constexpr std::string_view kIsolatedLeftOutPrefix = ".env.";

// Build by-products that only the isolated policy drops.
inline constexpr std::array<std::string_view, 2> kIsolatedLeftOutSuffixes = {".synctex.gz", ".run.xml"};

template <std::size_t N>
constexpr bool listed_in(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The extension of a file name: what follows its last dot, unless that dot
// starts the name (".env" has none).
constexpr std::string_view name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

constexpr bool has_name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0;
}

// Whether a project-relative path ("/"-separated) names or lies in an
// environment file of secrets (".env", ".env.local", ...): what is copied
// out of the project for a visual build never holds one.
constexpr bool secret_path(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name == ".env" || name.starts_with(kIsolatedLeftOutPrefix)) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// The file name without its extension (".env" stays ".env").
constexpr std::string_view name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace lumora::projects
