/*
 * Builds project trees in a temporary home folder, lists them through the backend and checks which
 * folders are found, in which order and with what details. The order depends on modification
 * times, so the larger tests write their files first, give everything one old time and then raise
 * single entries. Other tests cover the sources of the listing: the user's configured documents
 * folder, the product's own folders and the older default ones. A missing default folder is simply
 * skipped, while one that cannot be read fails the whole listing.
 */
#include "core/discovery/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace lumora::discovery {
namespace {

namespace fs = std::filesystem;
using testing::TestBackend;

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW stamps a link itself, not what
// it points to. A failed assertion leaves only this helper, so the calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives every file and folder below `folder` (and itself) the same old time,
// so that a test decides which time is the newest.
void age(const fs::path& folder, std::int64_t seconds) {
  // The iterator does not descend into linked folders, so a link's target keeps its times unless
  // it is aged separately. Stamping an entry does not touch its parent's time, so the order of the
  // walk does not matter.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) set_mtime(entry.path(), seconds);
  set_mtime(folder, seconds);
}

// Keeps the order of the listing, so comparing the names also checks the sorting.
std::vector<std::string> names(const std::vector<ProjectCandidate>& found) {
  std::vector<std::string> out;
  for (const auto& candidate : found) out.push_back(candidate.name);
  return out;
}

TEST(Discovery, FindsLatexFoldersNewestFirst) {
  TestBackend t;
  const fs::path scrivora = t.home() / "Documents/Scrivora";
  const fs::path codex = t.home() / "Documents/codex-lumora";
  // Creates the missing parents first, since opening a stream does not make folders.
  auto write = [&](const fs::path& file, std::string_view content = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  };
  write(scrivora / "thesis/thesis.TEX");                 // qualifies; no conventional main file
  write(scrivora / "nested/chapters/intro.tex");         // only deeper: not listed
  write(scrivora / ".archive/main.tex");                 // hidden: not listed
  write(scrivora / "paper/document.tex");
  write(scrivora / "notes/notes.ltx");
  write(scrivora / "built/main.tex");
  write(scrivora / "built/.lumora/build/main.pdf");      // the build output is the newest activity
  write(scrivora / "plain.tex");                         // a file, not a folder
  write(codex / "tie-a/main.tex");
  write(codex / "tie-b/main.tex");
  write(t.sandbox.path("elsewhere/linked/main.tex"));
  fs::create_directory_symlink(t.sandbox.path("elsewhere/linked"), codex / "via-link");

  // This has to follow the last write, because creating an entry sets its folder's time to now,
  // which would outrank every time chosen below.
  age(t.home() / "Documents", 1'000);
  age(t.sandbox.path("elsewhere"), 1'000);
  // The nanoseconds show that times are cut to whole milliseconds: 5000 s and 999,999,999 ns
  // become 5,000,999, where rounding would give 5,001,000.
  set_mtime(scrivora / "thesis/thesis.TEX", 5'000, 999'999'999);
  // Only the folder's own time is raised here while document.tex stays at 1000, so the folder must
  // count as well as its files.
  set_mtime(scrivora / "paper", 4'000);
  set_mtime(scrivora / "built/.lumora/build/main.pdf", 6'000);
  set_mtime(scrivora / "notes/notes.ltx", 2'000);
  set_mtime(codex / "tie-a/main.tex", 3'000);
  set_mtime(codex / "tie-b/main.tex", 3'000);
  // The link itself was aged to 1000, so 2500 can only come from the file behind it. This puts
  // via-link between the ties at 3000 and notes at 2000.
  set_mtime(t.sandbox.path("elsewhere/linked/main.tex"), 2'500);

  auto found = list_default_projects(t.backend);
  ASSERT_TRUE(found.ok()) << found.error();
  const auto listed = names(*found);
  // Left out are nested, whose only .tex file lies deeper, the hidden .archive and the plain file.
  // The size is asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(listed.size(), 7u) << ::testing::PrintToString(listed);
  EXPECT_EQ(listed[0], "built");
  EXPECT_EQ(listed[1], "thesis");
  EXPECT_EQ(listed[2], "paper");
  // Equal times keep the order of the listing.
  std::vector<std::string> ties(listed.begin() + 3, listed.begin() + 5);
  // The file system decides in which order it returns the two folders, so either order is right.
  EXPECT_TRUE((ties == std::vector<std::string>{"tie-a", "tie-b"}) || (ties == std::vector<std::string>{"tie-b", "tie-a"}));
  EXPECT_EQ(listed[5], "via-link");
  EXPECT_EQ(listed[6], "notes");

  const ProjectCandidate& thesis = (*found)[1];
  EXPECT_EQ(thesis.path, (scrivora / "thesis").native());
  EXPECT_EQ(thesis.last_modified, 5'000'999u);
  // A .tex file in any letter case makes the folder a project, but thesis.TEX is not one of the
  // main file names this flag looks for.
  EXPECT_FALSE(thesis.has_main_tex);
  EXPECT_EQ((*found)[0].last_modified, 6'000'000u);
  EXPECT_TRUE((*found)[0].has_main_tex);
  EXPECT_TRUE((*found)[2].has_main_tex) << "document.tex counts";
  EXPECT_EQ((*found)[5].path, (codex / "via-link").native()) << "a link is listed under its own path";
  // The JSON keeps the field order path, name, last_modified, has_main_tex, and the time stays in
  // milliseconds.
  EXPECT_EQ(OrderedJson((*found)[0]).dump(),
            "{\"path\":\"" + (scrivora / "built").native() +
                "\",\"name\":\"built\",\"last_modified\":6000000,\"has_main_tex\":true}");
}

// The home folder has no Documents at all, and the answer is an empty success, not an error.
TEST(Discovery, NoDocumentsFolderMeansNothing) {
  TestBackend t;
  auto found = list_default_projects(t.backend);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->empty());
}

TEST(Discovery, OneFolderReachedTwiceIsListedOnce) {
  TestBackend t;
  const fs::path scrivora = t.home() / "Documents/Scrivora";
  fs::create_directories(scrivora / "p");
  std::ofstream(scrivora / "p/main.tex") << "x";
  // As on a volume that ignores letter case: two names, one folder.
  fs::create_directory_symlink(scrivora, t.home() / "Documents/codex-lumora");
  // Scrivora/p and codex-lumora/p differ as text, so comparing path strings would list the project
  // twice.
  auto found = list_default_projects(t.backend);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(names(*found), std::vector<std::string>{"p"});
}

TEST(Discovery, UnreadableDefaultFolderFailsTheWholeListing) {
  TestBackend t;
  const fs::path scrivora = t.home() / "Documents/Scrivora";
  fs::create_directories(scrivora / "p");
  std::ofstream(scrivora / "p/main.tex") << "x";
  // Reachable and known to be a folder, but not listable.
  for (const fs::path& folder : {t.sandbox.root(), t.home(), t.home() / "Documents"}) fs::permissions(folder, fs::perms(0711));
  // Mode 0300 lets the owner enter and write but not read, so looking up the folder works and
  // opening it for listing is denied. The folders above get 0711 so that the unprivileged user can
  // pass through them.
  fs::permissions(scrivora, fs::perms(0300));
  const std::string expected =
      std::string(kFailedToReadDefaultDirectory) + std::make_error_code(std::errc::permission_denied).message();

  // Root reads every folder, so the listing runs in a child that gave up
  // root for an unprivileged user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports only through its exit status and leaves with _exit, which runs no
  // destructors or exit handlers, so the test's cleanup happens once, in the parent.
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto found = list_default_projects(t.backend);
    ::_exit(!found.ok() && found.error() == expected ? 0 : found.ok() ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The rights are given back before the next assertion, which may return early.
  fs::permissions(scrivora, fs::perms::owner_all);
  // The exit code means something only when the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the listing succeeded; 2: another error; 3: could not drop root";
}

TEST(Discovery, XdgDocumentsFolder) {
  struct Case {
    const char* what;
    std::string file;  // content of ~/.config/user-dirs.dirs; empty: no file
    std::optional<std::string> expected;  // relative to home, or absolute when it starts with "/"
  };
  // The home folder itself, an unquoted value and a relative one all count as no setting. In the
  // escaped case the leading spaces are skipped and each \" becomes a plain quote, giving My
  // "Docs" below home.
  const Case cases[] = {
      {"no file", "", std::nullopt},
      {"a translated folder", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "Dokumente"},
      {"an absolute folder", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped characters", "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "My \"Docs\""},
      {"switched off by naming the home folder", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      {"unquoted, which the format does not allow", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", std::nullopt},
      {"relative, which the format does not allow", "XDG_DOCUMENTS_DIR=\"Docs\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case keeps one case's settings file from being seen by the next.
    testing::Sandbox box;
    const fs::path home = box.make_dir("home");
    if (!c.file.empty()) box.write_file("home/.config/user-dirs.dirs", c.file);
    auto found = xdg_documents_dir(home);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << *found;
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, c.expected->front() == '/' ? fs::path(*c.expected) : home / *c.expected);
    }
  }
}

TEST(Discovery, LooksIntoTheXdgDocumentsFolderToo) {
  TestBackend t;
  t.sandbox.write_file("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  t.sandbox.write_file("home/Documents/Scrivora/first/main.tex", "x");
  t.sandbox.write_file("home/Dokumente/Codex-Lumora/second/main.tex", "x");
  age(t.home(), 1'000);
  auto found = list_default_projects(t.backend);
  ASSERT_TRUE(found.ok()) << found.error();
  // Both projects have the same time, so their order is that of the folders they were found in.
  EXPECT_EQ(names(*found), (std::vector<std::string>{"first", "second"})) << "Documents first on equal times";
  EXPECT_EQ(documents_folders(t.home()), (std::vector<fs::path>{t.home() / "Documents", t.home() / "Dokumente"}));
  // Now the setting names the folder that is used anyway, and it must appear once. The changed
  // answer also shows that the file is read again on each call.
  t.sandbox.write_file("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(documents_folders(t.home()), std::vector<fs::path>{t.home() / "Documents"});
}

TEST(Discovery, TheProductFolderComesFirst) {
  TestBackend t;
  t.sandbox.write_file("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  t.sandbox.write_file("home/Documents/Scrivora/older/main.tex", "x");
  t.sandbox.write_file("home/Documents/Lumora/mine/main.tex", "x");
  t.sandbox.write_file("home/Dokumente/Lumora/localised/paper.tex", "x");
  // A folder without LaTeX files is no project, even inside the product's own folder.
  t.sandbox.write_file("home/Documents/Lumora/not-latex/README.md", "x");
  age(t.home(), 1'000);
  auto found = list_default_projects(t.backend);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(names(*found), (std::vector<std::string>{"mine", "localised", "older"}))
      << "on equal times the product's folders come first, ~/Documents before the localised one";

  const fs::path home = t.home();
  EXPECT_EQ(product_folders(home), (std::vector<fs::path>{home / "Documents/Lumora", home / "Dokumente/Lumora"}));
  // The product's folder in each documents folder comes first, then three older names for each
  // documents folder: 2 + 2 x 3 = 8 paths. They are listed whether or not they exist, and both
  // spellings of codex-lumora are tried because letter case can matter.
  EXPECT_EQ(default_folders(home),
            (std::vector<fs::path>{home / "Documents/Lumora", home / "Dokumente/Lumora", home / "Documents/Scrivora",
                                   home / "Documents/codex-lumora", home / "Documents/Codex-Lumora",
                                   home / "Dokumente/Scrivora", home / "Dokumente/codex-lumora",
                                   home / "Dokumente/Codex-Lumora"}));
}

}  // namespace
}  // namespace lumora::discovery
