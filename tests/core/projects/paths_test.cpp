#include "core/projects/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/projects/beneath.h"
#include "tests/support/sandbox.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

std::string missing_file_text() { return std::make_error_code(std::errc::no_such_file_or_directory).message(); }

// proj/ is the project; alias -> proj reaches it through a link; outside/ is
// what an escape would reach.
struct Tree {
  Sandbox box;
  fs::path project;
  fs::path alias;

  Tree() {
    project = box.make_dir("proj");
    box.write_file("proj/main.tex", "main");
    box.write_file("proj/chapters/intro.tex", "intro");
    box.make_dir("proj/real");
    box.write_file("outside/secret.txt", "secret");
    fs::create_directory_symlink("real", project / "link_in");
    fs::create_symlink("main.tex", project / "link_file");
    fs::create_directory_symlink("../../outside", project / "chapters/link_out");
    fs::create_symlink("nowhere", project / "dangling");
    alias = box.path("alias");
    fs::create_directory_symlink(project, alias);
  }
};

TEST(Resolve, AcceptsProjectPathsAndRefusesEveryEscape) {
  Tree tree;
  const fs::path missing_root = tree.box.path("gone");
  enum Root { project, alias, missing };
  struct Case {
    Root root;
    std::string relative;
    std::string expected;  // the resolved path behind the root, or the error text
    bool ok;
  };
  const std::string expected_relative(kExpectedRelativePath);
  const std::string symlink(kSymlinkUnsupported);
  const Case cases[] = {
      // Accepted, the text kept unchanged behind the canonical root.
      {project, "", "", true},
      {project, "main.tex", "main.tex", true},
      {project, "chapters/intro.tex", "chapters/intro.tex", true},
      {project, "chapters/new/intro.tex", "chapters/new/intro.tex", true},  // nearest ancestor: chapters
      {project, "missing/dir/file.tex", "missing/dir/file.tex", true},      // nearest ancestor: the root
      {project, "a//b", "a//b", true},
      {project, "a/", "a/", true},
      {project, "a/./b", "a/./b", true},
      {project, "a/.", "a/.", true},
      {project, ".hidden/.x", ".hidden/.x", true},
      {project, "...", "...", true},
      {project, "..a/b..", "..a/b..", true},
      {project, "main.tex/child", "main.tex/child", true},  // fails later, at the file operation
      {project, "sp ace/ü.tex", "sp ace/ü.tex", true},
      // A root reached through a link is canonicalised first.
      {alias, "main.tex", "main.tex", true},
      {alias, "", "", true},
      // Parent components in every position.
      {project, "..", expected_relative, false},
      {project, "../x", expected_relative, false},
      {project, "../proj/main.tex", expected_relative, false},
      {project, "a/../b", expected_relative, false},
      {project, "a/..", expected_relative, false},
      {project, "a/../../outside/secret.txt", expected_relative, false},
      {project, "a//..//b", expected_relative, false},
      {alias, "../outside/secret.txt", expected_relative, false},
      // Absolute paths.
      {project, "/etc/hosts", expected_relative, false},
      {project, "/", expected_relative, false},
      {project, "//x", expected_relative, false},
      // A leading current-folder component.
      {project, ".", expected_relative, false},
      {project, "./", expected_relative, false},
      {project, "./a", expected_relative, false},
      {project, ".//a", expected_relative, false},
      // Foreign separators and drive letters.
      {project, "a\\b", expected_relative, false},
      {project, "..\\outside", expected_relative, false},
      {project, "\\etc\\hosts", expected_relative, false},
      {project, "c:x", expected_relative, false},
      {project, "C:/Windows", expected_relative, false},
      {project, "a/b:c", expected_relative, false},
      // A NUL byte would make the system calls see a shorter path.
      {project, std::string("main.tex\0/x", 12), expected_relative, false},
      // Links, wherever they are and wherever they point.
      {project, "link_in/x.tex", symlink, false},   // in the middle, pointing inside
      {project, "link_in", symlink, false},         // at the end, a folder
      {project, "link_file", symlink, false},       // at the end, a file inside
      {project, "chapters/link_out/secret.txt", symlink, false},  // in the middle, pointing out
      {project, "chapters/link_out", symlink, false},
      {project, "dangling", symlink, false},
      {project, "dangling/x", symlink, false},
      {project, "link_in//./x", symlink, false},
      {alias, "link_file", symlink, false},
      // The text is checked before the disk; the root must exist for the rest.
      {missing, "../x", expected_relative, false},
      {missing, "main.tex", missing_file_text(), false},
      {missing, "", missing_file_text(), false},
  };
  const fs::path roots[] = {tree.project, tree.alias, missing_root};
  for (const Case& c : cases) {
    auto resolved = resolve(roots[c.root], c.relative);
    SCOPED_TRACE("root " + roots[c.root].native() + ", path \"" + c.relative + "\"");
    if (c.ok) {
      ASSERT_TRUE(resolved.ok()) << resolved.error();
      const std::string expected = c.expected.empty() ? tree.project.native() : tree.project.native() + "/" + c.expected;
      EXPECT_EQ(resolved->native(), expected);
    } else {
      ASSERT_FALSE(resolved.ok()) << resolved->native();
      EXPECT_EQ(resolved.error(), c.expected);
    }
  }
}

TEST(Resolve, RootWithALinkOnItsWayIsCanonicalisedFirst) {
  Tree tree;
  auto resolved = resolve(tree.alias / "chapters", "intro.tex");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, tree.project / "chapters/intro.tex");
}

TEST(Revision, IsTheLowerCaseSha1OfTheBytesAlone) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("\0\xff", 2), nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = revision(c.bytes);
    EXPECT_EQ(text.size(), 40u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    if (c.expected) {
      EXPECT_EQ(text, c.expected);
    }
    EXPECT_EQ(revision(c.bytes), text) << "equal bytes, equal revisions";
  }
  EXPECT_NE(revision("a"), revision("b"));
}

// The operations after `resolve` open their paths beneath the root's
// descriptor without following links, so a link swapped in after the check
// leads nowhere. Both ways of walking down are checked.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allow_openat2(GetParam()); }
  void TearDown() override { allow_openat2(true); }
};

TEST_P(Beneath, LinksSwappedInAfterTheCheckAreNeverFollowed) {
  Tree tree;
  tree.box.write_file("proj/sub/file.tex", "inside");
  ASSERT_TRUE(resolve(tree.project, "sub/file.tex").ok());

  // The folder is replaced by a link to the outside after the check.
  fs::rename(tree.project / "sub", tree.project / "sub-moved");
  fs::create_directory_symlink(tree.box.path("outside"), tree.project / "sub");

  Opened root = open_root(tree.project);
  ASSERT_TRUE(root.ok()) << os_error(root.error);
  Opened folder = open_folder_beneath(root.fd.get(), "sub", false);
  EXPECT_EQ(folder.error, ELOOP);
  Opened created = open_folder_beneath(root.fd.get(), "sub/deeper", true);
  EXPECT_FALSE(created.ok());
  EXPECT_FALSE(fs::exists(tree.box.path("outside/deeper")));

  // A file replaced by a link: reading refuses it, replacing replaces the
  // link itself, never the file it points to.
  std::string bytes;
  EXPECT_EQ(read_file_at(root.fd.get(), "link_file", bytes), ELOOP);
  fs::create_symlink(tree.box.path("outside/secret.txt"), tree.project / "leak.txt");
  EXPECT_EQ(read_file_at(root.fd.get(), "leak.txt", bytes), ELOOP);
  EXPECT_EQ(replace_file_at(root.fd.get(), "leak.txt", "overwritten", nullptr), 0);
  EXPECT_EQ(testing::read_file(tree.box.path("outside/secret.txt")), "secret");
  EXPECT_FALSE(fs::is_symlink(tree.project / "leak.txt"));

  // Removing a folder removes the links inside it, not what they point to.
  fs::create_directory_symlink(tree.box.path("outside"), tree.project / "sub-moved/out");
  EXPECT_EQ(remove_tree_at(root.fd.get(), "sub-moved"), 0);
  EXPECT_FALSE(fs::exists(tree.project / "sub-moved"));
  EXPECT_EQ(testing::read_file(tree.box.path("outside/secret.txt")), "secret");

  // A root path that is no longer canonical (a link on the way) is refused.
  EXPECT_FALSE(open_root(tree.alias).ok());
}

TEST_P(Beneath, CreatesMissingFoldersLikeMkdirP) {
  Tree tree;
  Opened root = open_root(tree.project);
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(open_folder_beneath(root.fd.get(), "x//y/./z/", true).ok());
  EXPECT_TRUE(fs::is_directory(tree.project / "x/y/z"));
  EXPECT_TRUE(open_folder_beneath(root.fd.get(), "x/y", true).ok()) << "an existing folder is no error";
  EXPECT_EQ(open_folder_beneath(root.fd.get(), "main.tex", true).error, EEXIST);
  EXPECT_EQ(open_folder_beneath(root.fd.get(), "main.tex/x", true).error, EEXIST);
  EXPECT_EQ(open_folder_beneath(root.fd.get(), "nothing/here", false).error, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Openat2AndComponentWalk, Beneath, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "openat2" : "component_walk"; });

TEST(SplitParent, SeparatesTheFolderFromTheLastName) {
  struct Case {
    const char* text;
    const char* parent;
    const char* name;
  };
  const Case cases[] = {
      {"", "", ""},       {"a", "", "a"},         {"a/b/c.tex", "a/b", "c.tex"},
      {"a/", "", "a"},    {"a/.", "", "a"},       {"a/./b", "a/.", "b"},
      {"a//b", "a/", "b"}, {"a/b//", "a", "b"},   {".hidden", "", ".hidden"},
  };
  for (const Case& c : cases) {
    auto [parent, name] = split_parent(c.text);
    EXPECT_EQ(parent, c.parent) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

}  // namespace
}  // namespace lumora::projects
