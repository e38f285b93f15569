#include "core/projects/atomic.h"

#include <csignal>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/projects/registry.h"
#include "tests/support/sandbox.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::read_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// Short and independent of the target's name: a name of our own that
// added to the target's would pass the 255-byte limit of a file name.
TEST(AtomicTempPath, IsShortWhateverTheTargetIsCalled) {
  const std::string longest(255, 'n');
  for (const std::string& target : {std::string("/d/projects.json"), std::string("/d/.hidden"), "/d/" + longest}) {
    const fs::path temp = atomic_temp_path(target);
    EXPECT_EQ(temp.parent_path(), "/d") << target;
    const std::string name = temp.filename().native();
    EXPECT_TRUE(std::regex_match(name, std::regex("\\.lumora-[0-9a-f]{16}\\.tmp"))) << name;
    EXPECT_TRUE(is_temp_name(name)) << name;
  }
  EXPECT_NE(atomic_temp_path("/d/x.json"), atomic_temp_path("/d/x.json")) << "each write gets its own name";
  // The names earlier versions gave are still known as ours.
  EXPECT_TRUE(is_temp_name("projects.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"));
  EXPECT_FALSE(is_temp_name(".lumora-0f8fad5bd9cb469.tmp"));
  EXPECT_FALSE(is_temp_name(".lumora-0F8FAD5BD9CB469F.tmp"));
  EXPECT_FALSE(is_temp_name("notes.tmp"));
}

// A file whose name is at the system's limit is written like any other, by
// every writer: the temporary name never grows with it.
TEST(AtomicBytes, ANameAtTheLimitIsWritten) {
  Sandbox box;
  const std::string longest(255, 'n');
  ASSERT_TRUE(atomic_bytes(box.path(longest), "first").ok());
  ASSERT_TRUE(atomic_bytes(box.path(longest), "second").ok());
  EXPECT_EQ(read_file(box.path(longest)), "second");
  ASSERT_TRUE(replace_file(box.path(longest), "third").ok());
  EXPECT_EQ(read_file(box.path(longest)), "third");
  Fd folder(::open(box.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  StagedWrites staged;
  ASSERT_EQ(staged.stage(folder.get(), longest, "fourth", nullptr), 0);
  ASSERT_EQ(staged.stage(folder.get(), std::string(254, 'm'), "new", nullptr), 0);
  ASSERT_EQ(staged.flush(), 0);
  ASSERT_EQ(staged.place(0), 0);
  ASSERT_EQ(staged.place(1), 0);
  EXPECT_EQ(read_file(box.path(longest)), "fourth");
  EXPECT_EQ(names_in(box.root()), (std::vector<std::string>{std::string(254, 'm'), longest}));
}

TEST(AtomicBytes, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  Sandbox box;
  box.write_file("projects.json", "old");
  ASSERT_TRUE(atomic_bytes(box.path("projects.json"), "new content").ok());
  EXPECT_EQ(read_file(box.path("projects.json")), "new content");
  EXPECT_EQ(names_in(box.root()), std::vector<std::string>{"projects.json"});
}

TEST(AtomicBytes, FailuresLeaveTheTargetAndNoTemporaryFile) {
  Sandbox box;
  // A missing folder: nothing is created.
  auto missing = atomic_bytes(box.path("absent/file.json"), "x");
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(box.path("absent")));

  // A rename that fails (the target is a non-empty folder): the folder is
  // untouched and the temporary file is gone.
  box.write_file("target.json/keep", "kept");
  auto blocked = atomic_bytes(box.path("target.json"), "x");
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(read_file(box.path("target.json/keep")), "kept");
  EXPECT_EQ(names_in(box.root()), std::vector<std::string>{"target.json"});
}

// A target without a folder part is refused before anything touches the
// disk: the working folder's file of that name stays as it was and no
// temporary file appears beside it.
TEST(AtomicBytes, MissingParentIsRefusedBeforeAnyRename) {
  Sandbox box;
  box.write_file("state.json", "old");
  const fs::path before = fs::current_path();
  fs::current_path(box.root());
  auto written = atomic_bytes("state.json", "new");
  auto saved = save_json("state.json", OrderedJson::array());
  fs::current_path(before);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), kMissingParent);
  EXPECT_EQ(saved.error(), kMissingParent);
  EXPECT_EQ(read_file(box.path("state.json")), "old");
  EXPECT_EQ(names_in(box.root()), std::vector<std::string>{"state.json"});
}

TEST(SaveJson, PrettyLayoutWithoutTrailingNewline) {
  Sandbox box;
  struct Case {
    OrderedJson value;
    std::string text;
  };
  OrderedJson record = Project{"id-1", "/home/u/paper", "paper"};
  const Case cases[] = {
      {OrderedJson::array(), "[]"},
      {OrderedJson::object(), "{}"},
      {OrderedJson("a \"quoted\" \\ /slash\n\x01 中文"), "\"a \\\"quoted\\\" \\\\ /slash\\n\\u0001 中文\""},
      {record, "{\n  \"id\": \"id-1\",\n  \"root\": \"/home/u/paper\",\n  \"name\": \"paper\"\n}"},
      {OrderedJson::array({1, 2.5, true, nullptr}), "[\n  1,\n  2.5,\n  true,\n  null\n]"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_json(box.path("state.json"), c.value).ok());
    EXPECT_EQ(read_file(box.path("state.json")), c.text);
  }
  auto bad = save_json(box.path("state.json"), OrderedJson("\xFF"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(read_file(box.path("state.json")), cases[4].text) << "a failed serialisation writes nothing";
}

// A writer killed at any moment leaves the old or the new file, never a mix.
TEST(AtomicBytesCrash, KilledWriterLeavesOldOrNewList) {
  Sandbox box;
  const fs::path file = box.path("projects.json");
  auto list = [](int n) {
    OrderedJson projects = OrderedJson::array();
    for (int i = 0; i < n; ++i)
      projects.push_back(Project{"id-" + std::to_string(i), "/projects/folder-" + std::to_string(i),
                                 "folder-" + std::to_string(i)});
    return projects;
  };
  const OrderedJson a = list(40), b = list(75);
  ASSERT_TRUE(save_json(file, a).ok());

  std::mt19937 random(12345);
  for (int round = 0; round < 150; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_json(file, i % 2 ? a : b);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto parsed = parse_ordered_json(read_file(file));
    ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error();
    ASSERT_TRUE(*parsed == a || *parsed == b) << "round " << round;
  }
}

}  // namespace
}  // namespace lumora::projects
