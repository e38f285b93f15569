/*
 * Runs the shell's file operations, opener and dialog helpers against real files in a temporary
 * sandbox, and checks both the answers and what is left on disk. The fixture grants a single
 * folder, scope, and keeps outside/secret.txt beside it, so one ScopeState decides what the
 * operations and the opener may touch. Dialog answers widen that same state, which later checks
 * then see. The dialog queue and the start folder need no scope and are tested without the
 * fixture.
 */
#include "desktop/shell_ops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/unprivileged.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;
using dispatch::Answer;

std::vector<std::string> sorted(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh sandbox and scope for each test, so grants do not carry over. The scope sits behind a
// pointer because it can be built only once SetUp has resolved root.
class FileOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The granted folder and the opener's expected path are built from root, while checks work on
    // resolved paths; a temporary folder reached through a link would not match.
    root = fs::canonical(sandbox.root());
    sandbox.make_dir("scope");
    sandbox.write_file("outside/secret.txt", "secret");
    scope = std::make_unique<ScopeState>(FileScope{{root / "scope"}, {}});
  }

  Answer run(std::string_view op, Json args) { return run_file_operation(op, args, *scope); }
  std::string outside_error(const fs::path& path) { return std::string(kOutsideScope) + path.string(); }

  lumora::testing::Sandbox sandbox;
  fs::path root;
  std::unique_ptr<ScopeState> scope;
};

TEST_F(FileOperationTest, WriteReadExistsMkdirInsideScope) {
  const fs::path file = root / "scope/paper/main.tex";
  EXPECT_FALSE(run("fs.exists", {{"path", file.string()}}).value.get<bool>());
  Answer made = run("fs.mkdir", {{"path", (root / "scope/paper").string()}, {"recursive", true}});
  ASSERT_TRUE(made.ok) << made.error;
  Answer written = run("fs.writeTextFile", {{"path", file.string()}, {"text", "\\documentclass{article}"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(run("fs.exists", {{"path", file.string()}}).value.get<bool>());
  EXPECT_EQ(lumora::testing::read_file(file), "\\documentclass{article}");

  // The text holds both / and +, the two characters in which standard base64 differs from the
  // URL-safe alphabet, so the wrong alphabet would fail here in either direction.
  Answer binary = run("fs.writeFile", {{"path", (root / "scope/paper/b.bin").string()}, {"base64", "AP/+"}});
  ASSERT_TRUE(binary.ok) << binary.error;
  Answer read = run("fs.readFile", {{"path", (root / "scope/paper/b.bin").string()}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "AP/+");
}

TEST_F(FileOperationTest, EveryOperationRefusesOutsideTheScope) {
  const fs::path secret = root / "outside/secret.txt";
  const Json cases[] = {
      {{"op", "fs.readFile"}, {"args", {{"path", secret.string()}}}},
      {{"op", "fs.writeFile"}, {"args", {{"path", secret.string()}, {"base64", ""}}}},
      {{"op", "fs.writeTextFile"}, {"args", {{"path", secret.string()}, {"text", "x"}}}},
      {{"op", "fs.exists"}, {"args", {{"path", secret.string()}}}},
      {{"op", "fs.mkdir"}, {"args", {{"path", (root / "outside/new").string()}}}},
  };
  for (const Json& c : cases) {
    Answer answer = run(c["op"].get<std::string>(), c["args"]);
    ASSERT_FALSE(answer.ok) << c.dump();
    EXPECT_EQ(answer.error, outside_error(c["args"]["path"].get<std::string>())) << c.dump();
  }
  EXPECT_EQ(lumora::testing::read_file(secret), "secret");
  EXPECT_FALSE(fs::exists(root / "outside/new"));
}

// The link itself sits in the granted folder, so comparing path text alone would let both calls
// through. The write names a new file, which only its parent can decide.
TEST_F(FileOperationTest, LinksOutOfTheScopeAreRefused) {
  fs::create_directory_symlink(root / "outside", root / "scope/escape");
  Answer read = run("fs.readFile", {{"path", (root / "scope/escape/secret.txt").string()}});
  ASSERT_FALSE(read.ok);
  EXPECT_EQ(read.error, outside_error(root / "scope/escape/secret.txt"));
  Answer write = run("fs.writeTextFile", {{"path", (root / "scope/escape/new.txt").string()}, {"text", "x"}});
  ASSERT_FALSE(write.ok);
  EXPECT_FALSE(fs::exists(root / "outside/new.txt"));
}

TEST_F(FileOperationTest, ArgumentsAreCheckedFirst) {
  Answer missing = run("fs.readFile", Json::object());
  EXPECT_EQ(missing.error, "invalid args `path` for shell operation `fs.readFile`: missing required key path");
  Answer typed = run("fs.writeTextFile", {{"path", (root / "scope/x").string()}, {"text", 5}});
  EXPECT_EQ(typed.error, "invalid args `text` for shell operation `fs.writeTextFile`: expected a string");
  // The base64 is decoded before the file is opened, so malformed input leaves no empty file
  // behind.
  Answer bad = run("fs.writeFile", {{"path", (root / "scope/x").string()}, {"base64", "@@"}});
  EXPECT_EQ(bad.error, kInvalidBase64);
  EXPECT_FALSE(fs::exists(root / "scope/x"));
  // The path lies outside the scope, yet the answer names the unknown operation: the name is
  // looked at before the path.
  EXPECT_EQ(run("fs.remove", {{"path", "/x"}}).error, std::string(kUnknownShellOperation) + "fs.remove");
}

TEST_F(FileOperationTest, SystemErrorsComeBackAsText) {
  Answer directory = run("fs.readFile", {{"path", (root / "scope").string()}});
  EXPECT_FALSE(directory.ok);
  // Without recursive only the last folder is made: scope/a is missing, so scope/a/b fails with
  // the text of ENOENT although the scope covers it.
  Answer not_recursive = run("fs.mkdir", {{"path", (root / "scope/a/b").string()}});
  ASSERT_FALSE(not_recursive.ok);
  EXPECT_EQ(not_recursive.error, "No such file or directory");
}

// A named pipe in the scope is no file to read, and opening it must not wait
// for a writer: a plain read would hold a worker for ever.
TEST_F(FileOperationTest, PipesAreRefusedWithoutWaiting) {
  const fs::path pipe = root / "scope/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Read on another thread, so that an open waiting for a writer shows up as a failed wait_for
  // after ten seconds.
  auto read = std::async(std::launch::async, [&] { return run("fs.readFile", {{"path", pipe.string()}}); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Answer answer = read.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, std::make_error_code(std::errc::invalid_argument).message());
}

// A text write replaces the file whole, never truncating it in place: a full
// disk or a kill midway leaves the old text. A file the user may not write
// is refused and left alone (checked as nobody: the tests run as root).
TEST_F(FileOperationTest, WritesReplaceTheFileWholeAndRespectItsPermissions) {
  const fs::path file = root / "scope/notes.txt";
  sandbox.write_file("scope/notes.txt", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  for (const char* op : {"fs.writeTextFile", "fs.writeFile"}) {
    const Json args = std::string_view(op) == "fs.writeFile" ? Json{{"path", file.string()}, {"base64", "bmV3"}}
                                                              : Json{{"path", file.string()}, {"text", "new"}};
    Answer written = run(op, args);
    ASSERT_TRUE(written.ok) << op << ": " << written.error.dump();
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << op << ": a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, 0640u) << op;
    EXPECT_EQ(lumora::testing::read_file(file), "new");
    // The second operation is compared with the file the first one left, so it has to produce yet
    // another inode.
    before = after;
  }
  EXPECT_EQ(sorted(root / "scope"), std::vector<std::string>{"notes.txt"}) << "no temporary file left";

  if (!lumora::testing::can_drop_to_nobody()) GTEST_SKIP() << "needs root to switch to nobody";
  sandbox.write_file("scope/theirs.txt", "root's");  // 0644: nobody may read, not write
  // Owning the folder, nobody could create and rename files in it, so replacing theirs.txt would
  // succeed as far as the folder goes. The refusal can therefore come only from the file's own
  // mode, which a rename by itself does not look at.
  ASSERT_EQ(::chown((root / "scope").c_str(), lumora::testing::kNobody, lumora::testing::kNoGroup), 0);
  lumora::testing::let_nobody_reach(root / "scope");
  const int status = lumora::testing::as_nobody([&] {
    Answer refused = run("fs.writeTextFile", {{"path", (root / "scope/theirs.txt").string()}, {"text", "mine"}});
    return !refused.ok && refused.error == "Permission denied" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lumora::testing::read_file(root / "scope/theirs.txt"), "root's");
}

// A target starting with @/ is taken relative to the sandbox root, which is not yet known when the
// table of cases is built.
struct OpenerCase {
  std::string target;
  bool allowed;
};

class OpenerTest : public FileOperationTest, public ::testing::WithParamInterface<OpenerCase> {};

TEST_P(OpenerTest, AddressesAndScopedPathsOnly) {
  std::string target = GetParam().target;
  // The slash is dropped as well: joining root with /scope would give just /scope, since an
  // absolute right side replaces the left.
  if (target.starts_with("@/")) target = (root / target.substr(2)).string();
  Result<std::vector<std::string>> argv = opener_argv(target, *scope, fs::path("/usr/bin/xdg-open"), std::nullopt);
  EXPECT_EQ(argv.ok(), GetParam().allowed) << target;
  if (argv.ok()) {
    ASSERT_EQ(argv->size(), 2u);
    EXPECT_EQ(argv->at(0), "/usr/bin/xdg-open");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OpenerTest,
    ::testing::Values(OpenerCase{"https://example.org/login?x=1", true}, OpenerCase{"HTTP://example.org", true},
                      OpenerCase{"mailto:someone@example.org", true}, OpenerCase{"@/scope", true},
                      OpenerCase{"@/outside/secret.txt", false}, OpenerCase{"file:///etc/passwd", false},
                      OpenerCase{"javascript:alert(1)", false}, OpenerCase{"lumora://app/index.html", false},
                      OpenerCase{"relative/path", false}, OpenerCase{"-e", false},
                      OpenerCase{"https://example.org/a b", false}, OpenerCase{"https://x\n--help", false},
                      OpenerCase{"", false}));

TEST_F(FileOperationTest, OpenerPrefersXdgOpenThenGio) {
  // The two optional paths are xdg-open and gio, in that order. gio needs its open subcommand, so
  // its command has three words where xdg-open has two.
  EXPECT_EQ(opener_argv("https://e.org", *scope, std::nullopt, fs::path("/usr/bin/gio")).value(),
            (std::vector<std::string>{"/usr/bin/gio", "open", "https://e.org"}));
  EXPECT_EQ(opener_argv("https://e.org", *scope, std::nullopt, std::nullopt).error(), kNoOpener);
  const auto path = opener_argv((root / "scope/../scope").string(), *scope, fs::path("/o"), std::nullopt);
  EXPECT_EQ(path->at(1), (root / "scope").string());  // the canonical path, not the text given
}

TEST_F(FileOperationTest, DialogAnswersGrantWhatWasPicked) {
  sandbox.write_file("picked/one.txt", "1");
  sandbox.make_dir("picked-folder/sub");
  grant_dialog_answer(*scope, Json((root / "picked/one.txt").string()));
  grant_dialog_answer(*scope, Json::array({(root / "picked-folder").string(), 5, nullptr}));
  grant_dialog_answer(*scope, Json((root / "saved/new.pdf").string()));  // a save target not written yet
  // Picking the root folder grants nothing; otherwise the check of /etc/hostname below would pass.
  grant_dialog_answer(*scope, Json("/"));
  grant_dialog_answer(*scope, true);

  EXPECT_TRUE(scope->check(root / "picked/one.txt").ok());
  EXPECT_FALSE(scope->check(root / "picked/two.txt").ok());
  EXPECT_TRUE(scope->check(root / "picked-folder/sub/new.tex").ok());
  EXPECT_TRUE(scope->check(root / "saved/new.pdf").ok());
  EXPECT_FALSE(scope->check("/etc/hostname").ok());
}

TEST(DialogQueue, AnswersInOrderThenCancels) {
  DialogQueue queue;
  queue.push(Json::array({"/a", Json::array({"/b", "/c"}), nullptr, true}));
  EXPECT_EQ(queue.pop(), Json("/a"));
  EXPECT_EQ(queue.pop(), Json::array({"/b", "/c"}));
  // A queued null is an answer in its own right, unlike the empty optional that pop gives once the
  // queue has run dry.
  EXPECT_EQ(queue.pop(), Json(nullptr));
  EXPECT_EQ(queue.pop(), Json(true));
  EXPECT_FALSE(queue.pop().has_value());
  EXPECT_EQ(queue.requests(), Json::array());
  queue.note({{"op", "dialog.open"}});
  queue.note({{"op", "dialog.ask"}});
  EXPECT_EQ(queue.requests(), Json::array({{{"op", "dialog.open"}}, {{"op", "dialog.ask"}}}));
}

// The steps build on one home folder, so their order matters: as folders and the configuration
// file are added, the expected answer moves from home to Documents and then to Dokumente.
TEST(DialogStartFolder, TheDocumentsFolderElseHome) {
  lumora::testing::Sandbox box;
  const fs::path home = box.make_dir("home");
  EXPECT_EQ(dialog_start_folder(home), home) << "no documents folder at all";
  box.make_dir("home/Documents");
  EXPECT_EQ(dialog_start_folder(home), home / "Documents");
  box.write_file("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(dialog_start_folder(home), home / "Documents") << "the localised folder does not exist yet";
  box.make_dir("home/Dokumente");
  EXPECT_EQ(dialog_start_folder(home), home / "Dokumente");

  // A default path the page names wins: a folder, or the folder of a file to save.
  box.make_dir("home/papers");
  EXPECT_EQ(dialog_folder(std::nullopt, home), home / "Dokumente");
  EXPECT_EQ(dialog_folder("", home), home / "Dokumente");
  EXPECT_EQ(dialog_folder((home / "papers").string(), home), home / "papers");
  EXPECT_EQ(dialog_folder((home / "papers/out.pdf").string(), home), home / "papers");
  // The parent folder gone does not exist, so the named path is dropped and the usual start folder
  // is used. The bare file name on the next line falls back the same way.
  EXPECT_EQ(dialog_folder((home / "gone/out.pdf").string(), home), home / "Dokumente");
  EXPECT_EQ(dialog_folder("out.pdf", home), home / "Dokumente");
}

}  // namespace
}  // namespace lumora::desktop
