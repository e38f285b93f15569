// A backend whose home folder holds a private template library, and helpers
// to fill it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/templates/library.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

using Files = std::map<std::string, std::string>;

// Gives each test its own backend and fills the template library in that backend's home folder.
// Templates are written as plain files, then read back through the real snapshot code, so a
// revision used in a test is the one the backend itself computes. The free helpers turn a folder
// into a sorted list that tests can compare whole.
struct TemplatesTest : ::testing::Test {
  TestBackend t;

  std::filesystem::path library() const { return t.home() / ".dazazuridur" / "templates"; }
  std::filesystem::path folder(std::string_view name) const { return library() / name; }

  // Writes the files (relative to the template folder) of template `name`.
  std::filesystem::path add(std::string_view name, const Files& files) const {
    // Made first so that an empty `files` still gives a folder. Files already there stay, so a
    // test that reuses a name must remove the folder beforehand.
    std::filesystem::create_directories(folder(name));
    for (const auto& [path, content] : files) write(name, path, content);
    return folder(name);
  }
  void write(std::string_view name, std::string_view path, std::string_view content) const {
    t.sandbox.write_file((folder(name) / path).lexically_relative(t.sandbox.root()).native(), content);
  }

  Result<templates::Snapshot> take(std::string_view name) const {
    return templates::snapshot(t.backend.config(), "private:" + std::string(name));
  }
  std::string revision(std::string_view name) const {
    auto taken = take(name);
    // Not fatal, as a fatal assertion cannot be used in a function that returns a value; a failed
    // snapshot gives an empty revision.
    EXPECT_TRUE(taken.ok()) << taken.error();
    return taken.ok() ? taken->info.revision : std::string();
  }
};

inline constexpr std::string_view kArticle = "\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n";

// Every entry below `root`, relative, folders ending in "/".
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).native();
    // `is_directory` follows links, so the second test keeps a link to a folder from being marked
    // as a folder.
    if (entry.is_directory() && !entry.is_symlink()) relative += "/";
    out.push_back(relative);
  }
  // Directory iteration has no fixed order, so lists are comparable only once sorted. The slash
  // takes part: `a.tex` comes before `a/`.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumora::testing
