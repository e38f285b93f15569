// A registered project inside a test backend.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/projects/registry.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

// Builds a project for a test: the constructor makes a folder in the backend's sandbox, registers
// it and keeps the id, and throws if registration is refused. The helpers after it give directory
// names and system error texts in a form a test can compare.
struct ProjectFixture {
  TestBackend t;
  std::filesystem::path root;
  std::string id;

  explicit ProjectFixture(std::string_view folder = "paper") {
    root = t.sandbox.make_dir(folder);
    auto project = projects::project_register(t.backend, root);
    if (!project.ok()) throw std::runtime_error(project.error());
    id = project->id;
  }

  std::filesystem::path path(std::string_view relative) const { return root / relative; }
  void write(std::string_view relative, std::string_view content) const {
    // write_file wants a path relative to the sandbox: "a.txt" in the folder "paper" becomes
    // "paper/a.txt".
    t.sandbox.write_file((root.lexically_relative(t.sandbox.root()) / relative).native(), content);
  }
};

inline std::vector<std::string> sorted_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string os_text(std::errc code) { return std::make_error_code(code).message(); }

}  // namespace lumora::testing
