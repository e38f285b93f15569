// What the listing and the two snapshot policies keep, over one fixture tree.
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/projects/files.h"
#include "core/projects/filters.h"
#include "core/projects/paths.h"
#include "core/projects/snapshot.h"
#include "tests/support/project_fixture.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;
using Paths = std::set<std::string>;

// Builds one tree with an example for each filter rule: compiled output beside sources, hidden
// files and folders, dependency folders, and names that differ only in case. The expected sets
// below, and the count of 19 in the ordering test, depend on this list, so a new entry must be
// added there too.
void make_tree(const ProjectFixture& p) {
  for (const char* file : {
           "main.tex", "main.pdf", "main.aux", "main.synctex.gz", "main.run.xml", "main.AUX", "notes.log",
           "figures/plot.pdf", "chapters/a.tex", "chapters/a.pdf", "chapters/a.bbl", "build/out.txt",
           "build/.gitignore", ".env", ".env.local", ".envrc", ".gitignore", ".latexmkrc", ".git/config",
           ".github/workflows/ci.yml", ".lumora/build/main.pdf", ".dazazuridur/history-state.json",
           ".radeverovuru/x", ".venv/bin/python", "node_modules/pkg/index.js", "sub/__pycache__/m.pyc",
           "sub/.hidden/h.txt", "sub/deeper/node_modules/y.js", "env/e", "venv/v", "target/t", "src/mod.pyc",
       }) {
    // Each file's content names the file, so a snapshot that stored bytes under the wrong key
    // would be noticed.
    p.write(file, std::string("content of ") + file);
  }
  // A folder without files is created on its own, because it can appear in the listing but never
  // in a snapshot, which holds only files.
  fs::create_directory(p.path("empty"));
}

Paths keys(const Snapshot& snapshot) {
  Paths out;
  for (const auto& [key, bytes] : snapshot) out.insert(key);
  return out;
}

TEST(Filters, ListingAndSnapshotsOverOneTree) {
  ProjectFixture p;
  make_tree(p);

  // The listing filters by folder and not by file type: main.aux, notes.log and src/mod.pyc are
  // shown, as are hidden files, but nothing inside hidden or left-out folders such as
  // node_modules, env or target.
  const Paths listed_files = {
      "main.tex", "main.pdf", "main.aux", "main.synctex.gz", "main.run.xml", "main.AUX", "notes.log",
      "figures/plot.pdf", "chapters/a.tex", "chapters/a.pdf", "chapters/a.bbl", "build/out.txt",
      "build/.gitignore", ".env", ".env.local", ".envrc", ".gitignore", ".latexmkrc", "src/mod.pyc",
  };
  // A folder is listed even if everything in it is left out: sub holds only skipped folders, apart
  // from sub/deeper, which is itself listed without its node_modules.
  const Paths listed_folders = {"figures", "chapters", "build", "sub", "sub/deeper", "src", "empty"};
  // Compared with the listing, the default snapshot drops main.aux, notes.log, chapters/a.bbl and
  // src/mod.pyc. The match on extensions is case sensitive, so main.AUX stays.
  const Paths default_snapshot = {
      "main.tex", "main.pdf", "main.synctex.gz", "main.run.xml", "main.AUX", "figures/plot.pdf", "chapters/a.tex",
      "chapters/a.pdf", "build/out.txt", "build/.gitignore", ".env", ".env.local", ".envrc", ".gitignore",
      ".latexmkrc",
  };
  // The isolated policy is stricter with files: main.pdf and chapters/a.pdf go because a .tex of
  // the same name lies beside them, while figures/plot.pdf has no such source and stays. .env and
  // .env.local are left out but .envrc is not. It is wider with folders, as it enters .github and
  // sub/.hidden, which the other two skip.
  const Paths isolated = {
      "main.tex", "main.AUX", "figures/plot.pdf", "chapters/a.tex", "build/out.txt", "build/.gitignore",
      ".envrc", ".gitignore", ".latexmkrc", ".github/workflows/ci.yml", "sub/.hidden/h.txt",
  };

  auto listing = project_list(p.t.backend, p.id);
  ASSERT_TRUE(listing.ok()) << listing.error();
  Paths files;
  for (const ListedFile& file : listing->files) files.insert(file.path);
  EXPECT_EQ(files, listed_files);
  EXPECT_EQ(Paths(listing->folders.begin(), listing->folders.end()), listed_folders);
  // The set above would hide a path listed twice, so its size is compared with that of the
  // original list.
  EXPECT_EQ(listing->files.size(), files.size()) << "each file once";

  auto by_default = snapshot(p.root);
  ASSERT_TRUE(by_default.ok()) << by_default.error();
  EXPECT_EQ(keys(*by_default), default_snapshot);
  EXPECT_EQ(by_default->at("chapters/a.tex"), "content of chapters/a.tex");

  auto by_isolation = isolated_snapshot(p.root);
  ASSERT_TRUE(by_isolation.ok()) << by_isolation.error();
  EXPECT_EQ(keys(*by_isolation), isolated);
}

TEST(Filters, FoldersComeBeforeTheirContentsAndEntriesCarryTheirStatus) {
  ProjectFixture p;
  make_tree(p);
  auto listing = project_list(p.t.backend, p.id);
  ASSERT_TRUE(listing.ok());
  std::set<std::string> folders_so_far;
  for (const std::string& folder : listing->folders) {
    const auto slash = folder.rfind('/');
    // A nested folder needs its parent earlier in the list: "sub/deeper" is valid only after
    // "sub". A caller can then build the tree in one pass.
    if (slash != std::string::npos) {
      EXPECT_TRUE(folders_so_far.count(folder.substr(0, slash))) << folder;
    }
    folders_so_far.insert(folder);
  }
  // Every file's folder is listed; each entry carries its own status.
  for (const ListedFile& file : listing->files) {
    const auto slash = file.path.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_TRUE(folders_so_far.count(file.path.substr(0, slash))) << file.path;
    }
    struct stat st;
    ASSERT_EQ(::stat(p.path(file.path).c_str(), &st), 0);
    EXPECT_EQ(file.size, static_cast<std::uint64_t>(st.st_size));
    // The token is size:mtime:inode:ctime seconds:ctime nanoseconds. A replaced file gets another
    // inode, and a change that keeps the size and sets the old mtime back still moves the ctime.
    EXPECT_EQ(file.change_token, std::to_string(st.st_size) + ":" + time_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) +
                                     ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + ":" +
                                     std::to_string(st.st_ctim.tv_nsec));
  }
  // The serialized key order is part of the contract, so the start of the text is checked and not
  // just the presence of the key.
  EXPECT_EQ(OrderedJson(listing->files.front()).dump().rfind("{\"changeToken\":", 0), 0u);
  EXPECT_EQ(OrderedJson(*listing).dump().rfind("{\"files\":[", 0), 0u);
}

// The listing reads folders and file status on several threads; its order is
// still that of a plain depth-first walk in the system's order.
TEST(Filters, ListingKeepsTheOrderOfASerialDepthFirstWalk) {
  ProjectFixture p;
  for (int i = 0; i < 700; ++i) p.write("big/file-" + std::to_string(i) + ".tex", "x");  // several status chunks
  // i % 5 and i % 3 repeat together every 15 steps, so the 30 files fall into 15 folders of two:
  // f0 and f15 both land in tree/0/0. This gives the threads many small folders beside the one
  // large one.
  for (int i = 0; i < 30; ++i) p.write("tree/" + std::to_string(i % 5) + "/" + std::to_string(i % 3) + "/f" + std::to_string(i), "y");
  make_tree(p);

  std::vector<std::string> files, folders;
  // A recursive lambda has to be able to name itself, hence std::function. It is the reference:
  // one thread, the unsorted order of the directory iterator, and the listing's folder rules
  // written out.
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().native();
      // Links are dropped first, because is_directory and is_regular_file follow them and would
      // take a link for its target.
      if (entry.is_symlink()) continue;
      if (entry.is_directory()) {
        if (name.front() == '.' || listed_in(kLeftOutFolders, name)) continue;
        // The folder is recorded before its contents are walked, which gives the parent-first
        // order.
        folders.push_back(prefix + name);
        walk(entry.path(), prefix + name + "/");
      } else if (entry.is_regular_file()) {
        files.push_back(prefix + name);
      }
    }
  };
  walk(p.root, "");

  auto listing = project_list(p.t.backend, p.id);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::vector<std::string> listed;
  for (const ListedFile& file : listing->files) listed.push_back(file.path);
  // Lists are compared and not sets, so a single entry out of place fails. Nothing may change the
  // tree between the walk and the listing, or the system's order could differ.
  EXPECT_EQ(listed, files);
  EXPECT_EQ(listing->folders, folders);
  // 700 files in big, 30 in tree and the 19 that the listing keeps from make_tree, 749 in all. The
  // count guards against the reference walk and the listing both missing the same files.
  EXPECT_EQ(listed.size(), 700u + 30u + 19u);
}

TEST(Filters, TouchingAFileChangesItsTokenOnly) {
  ProjectFixture p;
  p.write("main.tex", "same bytes");
  // Returns the whole entry of the only file, so size and token come from the same listing.
  auto token = [&] {
    auto listing = project_list(p.t.backend, p.id);
    EXPECT_TRUE(listing.ok());
    return listing->files.at(0);
  };
  const ListedFile before = token();
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time to a fixed moment with nanoseconds that are easy to find in the token.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.path("main.tex").c_str(), times, 0), 0);
  const ListedFile after = token();
  EXPECT_NE(after.change_token, before.change_token);
  EXPECT_EQ(after.size, before.size);
  // The colons on both sides show that the time is a complete field, with all nine digits of
  // nanoseconds and no rounding.
  EXPECT_NE(after.change_token.find(":1000000000.123456789:"), std::string::npos) << after.change_token;
}

// Entries that the default policy and the listing pass over and the isolated
// policy refuses.
TEST(Filters, EntriesTheIsolatedPolicyRefuses) {
  struct Case {
    const char* what;
    std::string name;
    int kind;  // 0 file, 1 link to a file, 2 link to a folder, 3 named pipe
    std::optional<std::string> default_key;
    std::string isolated_error;  // the path is appended for the first two texts
    bool error_names_path;
  };
  // An empty default_key means the default snapshot skips the entry. The others are kept under an
  // adjusted key: a backslash turns into a slash, so "a\b.tex" becomes "a/b.tex", and a byte that
  // is not UTF-8 becomes the replacement character, ef bf bd. The isolated policy fails on all of
  // them, as it neither skips nor renames such entries.
  const Case cases[] = {
      {"link to a file", "link.tex", 1, std::nullopt, std::string(kCannotIsolateSymlink), true},
      {"link to a folder", "chapters-link", 2, std::nullopt, std::string(kCannotIsolateSymlink), true},
      {"named pipe", "pipe", 3, std::nullopt, std::string(kUnsupportedWorkspaceInput), true},
      {"colon in a name", "a:b.tex", 0, "a:b.tex", std::string(kExpectedRelativePath), false},
      {"backslash in a name", "a\\b.tex", 0, "a/b.tex", std::string(kExpectedRelativePath), false},
      {"name that is not UTF-8", "bad\xff.tex", 0, "bad\xef\xbf\xbd.tex", std::string(kNonUtf8WorkspacePath), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectFixture p;
    p.write("main.tex", "main");
    p.write("chapters/a.tex", "a");
    const fs::path entry = p.path("chapters") / c.name;
    switch (c.kind) {
      case 0: p.write("chapters/" + c.name, "x"); break;
      case 1: fs::create_symlink("a.tex", entry); break;
      // The link points from chapters up to the project root, so a walk that followed it would go
      // round in a circle.
      case 2: fs::create_directory_symlink("..", entry); break;
      case 3: ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); break;
    }

    auto by_default = snapshot(p.root);
    ASSERT_TRUE(by_default.ok()) << by_default.error();
    Paths expected = {"main.tex", "chapters/a.tex"};
    if (c.default_key) expected.insert("chapters/" + *c.default_key);
    EXPECT_EQ(keys(*by_default), expected);

    auto listing = project_list(p.t.backend, p.id);
    ASSERT_TRUE(listing.ok()) << listing.error();
    // The listing agrees with the default snapshot: three files when the odd name is kept, two
    // when the link or pipe is passed over.
    EXPECT_EQ(listing->files.size(), c.default_key ? 3u : 2u);

    auto by_isolation = isolated_snapshot(p.root);
    ASSERT_FALSE(by_isolation.ok());
    // Where the path is named, it is the full path on disk and not the one relative to the
    // project.
    EXPECT_EQ(by_isolation.error(), c.error_names_path ? c.isolated_error + entry.native() : c.isolated_error);
  }
}

// The one rule that depends on a file's neighbours: a PDF beside its
// source. A path the caller already holds is judged by its own name.
TEST(Filters, APdfTheCallerKnowsStaysBesideItsSource) {
  ProjectFixture p;
  p.write("plot.pdf", "%PDF- the user's figure");
  p.write("plot.tex", "\\begin{tikzpicture}");
  p.write("main.tex", "main");
  p.write("main.pdf", "%PDF- compiled");
  // Stands for a caller that already tracks plot.pdf as a file of its own. main.pdf is not known
  // and so still counts as compiled output.
  const auto known = [](std::string_view path) { return path == "plot.pdf"; };

  auto unknown = isolated_snapshot(p.root);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(keys(*unknown), (Paths{"main.tex", "plot.tex"}));
  auto kept = isolated_snapshot(p.root, known);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(keys(*kept), (Paths{"main.tex", "plot.pdf", "plot.tex"}));
  EXPECT_EQ(kept->at("plot.pdf"), "%PDF- the user's figure");
  // Only that rule: what a name alone leaves out stays out.
  p.write("main.aux", "aux");
  p.write(".git/config", "config");
  auto named = isolated_snapshot(p.root, [](std::string_view) { return true; });
  ASSERT_TRUE(named.ok()) << named.error();
  // Answering yes to everything brings back both PDFs, but main.aux and .git/config stay out
  // because their own names exclude them.
  EXPECT_EQ(keys(*named), (Paths{"main.pdf", "main.tex", "plot.pdf", "plot.tex"}));
}

// An isolated snapshot is copied whole into memory: a file over the
// project-read limit is refused before a byte of it is read, whatever its
// size on disk.
TEST(Filters, AnIsolatedSnapshotRefusesAFileOverTheReadLimit) {
  ProjectFixture p;
  p.write("main.tex", "main");
  p.write("data/huge.bin", "");
  // truncate only sets the length, so the file is sparse. The cast to off_t comes before the shift
  // because 100 << 30 does not fit in an int.
  ASSERT_EQ(::truncate(p.path("data/huge.bin").c_str(), off_t(100) << 30), 0);  // 100 GB, nothing on disk
  auto isolated = isolated_snapshot(p.root);
  ASSERT_FALSE(isolated.ok());
  EXPECT_EQ(isolated.error(), file_too_large("data/huge.bin", std::uint64_t(100) << 30));
  // Spelled out once so the helper is not compared only with itself: 100 * 1024 = 102400 MB.
  EXPECT_EQ(isolated.error(), "data/huge.bin is too large to open (102400 MB; the limit is 256 MB)");
  // One byte over is over.
  ASSERT_EQ(::truncate(p.path("data/huge.bin").c_str(), off_t(kMaxReadBytes) + 1), 0);
  EXPECT_EQ(isolated_snapshot(p.root).error(), file_too_large("data/huge.bin", kMaxReadBytes + 1));
}

// The walk spread over threads reads what the serial walk reads, asks about
// every file once, and fails as it fails, in a tree wider than the number of
// folders it keeps open while they wait for a thread.
TEST(Filters, TheWalkOverThreadsKeepsWhatTheSerialWalkKeeps) {
  ProjectFixture p;
  make_tree(p);
  // Each chapter has a deep folder inside it, so this adds 600 folders and 600 files, half of them
  // .tikz.
  for (int chapter = 0; chapter < 300; ++chapter) {
    const std::string folder = "wide/chapter-" + std::to_string(chapter) + "/";
    p.write(folder + "text.tex", folder);
    p.write(folder + "deep/figure.tikz", folder + "deep");
  }
  // The default policy must pass over this link, and the isolated one refuses it, so it is removed
  // before the isolated case.
  fs::create_directory_symlink("../chapters", p.path("wide/chapter-7/link"));

  struct Case {
    const char* what;
    SnapshotPolicy policy;
    bool skip_some;
  };
  for (const Case& c : {Case{"the default policy", SnapshotPolicy::default_policy, false},
                        Case{"the default policy, asked about each file", SnapshotPolicy::default_policy, true},
                        Case{"the isolated policy", SnapshotPolicy::isolated, false}}) {
    SCOPED_TRACE(c.what);
    // The parallel walk calls the callback from several threads, so the shared record needs a
    // lock. A multiset keeps duplicates, so a file asked about twice is noticed.
    std::mutex asked_lock;
    std::multiset<std::string> asked;
    const SkipRead skip = !c.skip_some ? SkipRead() : [&](const std::string& path, const struct stat& st) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      std::lock_guard hold(asked_lock);
      asked.insert(path);
      // Answering true leaves the file out of the snapshot, here the 300 figure.tikz files.
      return path.ends_with(".tikz");
    };
    Snapshot serial;
    if (c.policy == SnapshotPolicy::isolated) fs::remove(p.path("wide/chapter-7/link"));
    ASSERT_TRUE(snapshot_with_policy::walk(p.root, p.root, c.policy, serial, {}, skip).ok());
    // The callback holds a reference to asked, so the serial record is copied and the set cleared
    // before the second walk fills it again.
    const auto asked_serially = asked;
    asked.clear();
    Snapshot spread;
    ASSERT_TRUE(snapshot_with_policy::walk_parallel(p.root, p.root, c.policy, spread, {}, skip).ok());
    EXPECT_EQ(spread, serial);
    EXPECT_EQ(serial.count("wide/chapter-299/text.tex"), 1u);
    EXPECT_EQ(serial.count("wide/chapter-299/deep/figure.tikz"), c.skip_some ? 0u : 1u);
    EXPECT_EQ(serial.count("wide/chapter-7/link/a.tex"), 0u) << "never through a link";
    EXPECT_EQ(asked, asked_serially);
    // Files that a name already excludes are not asked about: the total is the files kept plus the
    // 300 skipped by the callback.
    EXPECT_EQ(asked.size(), c.skip_some ? serial.size() + 300 : 0u) << "each file asked about once";
  }

  // A file refused deep in the tree fails both walks alike.
  p.write("wide/chapter-150/deep/huge.bin", "");
  ASSERT_EQ(::truncate(p.path("wide/chapter-150/deep/huge.bin").c_str(), off_t(kMaxReadBytes) + 1), 0);
  // The last case above removed the link in chapter-7, so the oversized file is the only thing
  // left that the isolated policy refuses. That makes the error the same whichever thread meets
  // it.
  Snapshot serial, spread;
  const Status serial_walk = snapshot_with_policy::walk(p.root, p.root, SnapshotPolicy::isolated, serial);
  const Status spread_walk = snapshot_with_policy::walk_parallel(p.root, p.root, SnapshotPolicy::isolated, spread);
  ASSERT_FALSE(spread_walk.ok());
  EXPECT_EQ(spread_walk.error(), serial_walk.error());
  EXPECT_EQ(spread_walk.error(), file_too_large("wide/chapter-150/deep/huge.bin", kMaxReadBytes + 1));
}

TEST(Filters, EmptyProjectAndUnreadableFolders) {
  ProjectFixture p;
  auto empty = snapshot(p.root);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto listing = project_list(p.t.backend, p.id);
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing->files.empty() && listing->folders.empty());

  // A project folder that no longer exists fails the whole listing.
  fs::remove(p.root);
  auto gone = project_list(p.t.backend, p.id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), testing::os_text(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(snapshot(p.root).ok());
}

}  // namespace
}  // namespace lumora::projects
