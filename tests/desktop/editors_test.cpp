/*
 * Covers how a project is opened in an external editor. An id is looked up in a fixed table, its
 * program is found through PATH or the login shell's answers, and an argument vector is built from
 * folder, file and line. File targets are resolved against the project root first, and those that
 * lead outside it are refused.
 */
#include "desktop/editors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

struct ArgvCase {
  std::string editor;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  Argv expected;
};

class EditorArgvTest : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(EditorArgvTest, ProgramFolderThenFileAtLine) {
  const ArgvCase& c = GetParam();
  const EditorSpec* editor = find_editor(c.editor);
  ASSERT_NE(editor, nullptr);
  // The file stays unset when the case has none, which is different from passing an empty path.
  std::optional<fs::path> file;
  if (c.file) file = fs::path(*c.file);
  EXPECT_EQ(editor_argv(*editor, "/usr/bin/ed", "/p/My Paper", file, c.line), c.expected);
}

// The first two editors take "-g" before file:line, while zed and sublime take file:line alone.
// The folder's space needs no quoting because each argument is its own element. 4294967295 is the
// largest 32-bit line number and must print unsigned.
INSTANTIATE_TEST_SUITE_P(
    Editors, EditorArgvTest,
    ::testing::Values(
        ArgvCase{"vscode", std::nullopt, std::nullopt, {"/usr/bin/ed", "/p/My Paper"}},
        ArgvCase{"vscode", std::nullopt, 12u, {"/usr/bin/ed", "/p/My Paper"}},  // a line alone is ignored
        ArgvCase{"vscode", "/p/My Paper/main.tex", std::nullopt, {"/usr/bin/ed", "/p/My Paper", "/p/My Paper/main.tex"}},
        ArgvCase{"vscode", "/p/My Paper/main.tex", 12u, {"/usr/bin/ed", "/p/My Paper", "-g", "/p/My Paper/main.tex:12"}},
        ArgvCase{"cursor", "/p/My Paper/a.tex", 1u, {"/usr/bin/ed", "/p/My Paper", "-g", "/p/My Paper/a.tex:1"}},
        ArgvCase{"zed", "/p/My Paper/a.tex", 4294967295u, {"/usr/bin/ed", "/p/My Paper", "/p/My Paper/a.tex:4294967295"}},
        ArgvCase{"sublime", "/p/My Paper/-n.tex", 3u, {"/usr/bin/ed", "/p/My Paper", "/p/My Paper/-n.tex:3"}}));

TEST(EditorTable, FixedOrderExactIds) {
  std::vector<std::string> ids;
  for (const EditorSpec& editor : editor_table()) ids.emplace_back(editor.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cursor", "vscode", "zed", "sublime"}));
  // Ids are compared exactly, with no case folding or trimming, so this and the trailing space
  // both find nothing.
  EXPECT_EQ(find_editor("VSCode"), nullptr);
  EXPECT_EQ(find_editor("vscode "), nullptr);
  ASSERT_NE(find_editor("vscode"), nullptr);
}

class EditorLookupTest : public ::testing::Test {
 protected:
  // Creates a small executable script in the sandbox to stand for an installed editor.
  fs::path program(std::string_view folder, std::string_view name) {
    const fs::path path = sandbox.write_file(std::string(folder) + "/" + std::string(name), "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  lumora::testing::Sandbox sandbox;
};

TEST_F(EditorLookupTest, PathFirstThenLoginShell) {
  const fs::path code = program("bin", "code");
  const fs::path zeditor = program("bin", "zeditor");
  // Nothing is put under "empty", so the search has to go on to the second folder.
  const std::string path_value = sandbox.path("empty").string() + ":" + sandbox.path("bin").string();
  // "code" is also in bin, which shows that PATH wins over this map. "subl" is only here, and
  // cursor's program is in neither place.
  const LoginShellPaths login{{"subl", "/opt/sublime/subl"}, {"code", "/opt/other/code"}};

  EXPECT_EQ(resolve_editor_program(*find_editor("vscode"), path_value, login), code);
  EXPECT_EQ(resolve_editor_program(*find_editor("zed"), path_value, login), zeditor);  // the Debian name
  EXPECT_EQ(resolve_editor_program(*find_editor("sublime"), path_value, login), fs::path("/opt/sublime/subl"));
  EXPECT_FALSE(resolve_editor_program(*find_editor("cursor"), path_value, login).has_value());

  std::vector<std::string> found;
  for (const EditorInfo& editor : detect_editors(path_value, login)) found.push_back(editor.id + "=" + editor.name);
  EXPECT_EQ(found, (std::vector<std::string>{"vscode=VS Code", "zed=Zed", "sublime=Sublime Text"}));
  EXPECT_TRUE(detect_editors(sandbox.path("empty").string(), {}).empty());
}

TEST_F(EditorLookupTest, FileTargetStaysInsideTheProject) {
  sandbox.write_file("project/chapters/one.tex", "x");
  sandbox.write_file("outside.tex", "x");
  // The expected paths are built on the canonical root, so a symlink in the sandbox's own path
  // cannot upset the comparison.
  const fs::path root = fs::canonical(sandbox.path("project"));
  // The link's target is relative to the folder holding the link, so it points at the file beside
  // the project.
  fs::create_symlink("../outside.tex", root / "link.tex");

  EXPECT_EQ(editor_file_target(root, "chapters/one.tex").value(), root / "chapters/one.tex");
  // The target need not exist yet, and the inner ".." is resolved while it stays within the root.
  EXPECT_EQ(editor_file_target(root, "chapters/../new.tex").value(), root / "new.tex");
  EXPECT_EQ(editor_file_target(root, (root / "chapters/one.tex").string()).value(), root / "chapters/one.tex");
  // Four ways out: a direct "..", one hidden behind a real folder, a symlink inside the project,
  // and an absolute path elsewhere.
  for (const std::string escape : {"../outside.tex", "chapters/../../outside.tex", "link.tex", "/etc/passwd"}) {
    EXPECT_EQ(editor_file_target(root, escape).error(), kPathEscapesProject) << escape;
  }
}

}  // namespace
}  // namespace lumora::desktop
