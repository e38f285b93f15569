// The history state file: defaults, key order, the byte arrays of patches,
// what makes a file unreadable, and the small functions around it.
#include "core/history/state.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

using testing::HistoryTest;
namespace fs = std::filesystem;

class StateFile : public HistoryTest {
 protected:
  // Writes the raw text past save, so a test can give state() content that save would not produce,
  // such as a repeated key.
  void write_state(std::string_view text) { write(".dazazuridur/history-state.json", text); }
};

TEST_F(StateFile, AMissingFileIsTheDefaultAndCreatesNothing) {
  auto read = state(root);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->include_prompt);
  EXPECT_EQ(read->warning, std::nullopt);
  EXPECT_TRUE(read->pending.empty());
  EXPECT_TRUE(read->completed.empty());
  // Checked after the read: looking at the state must not leave a folder behind in a project that
  // has none.
  EXPECT_FALSE(fs::exists(root / ".dazazuridur"));
  EXPECT_FALSE(include_prompt(root));
}

TEST_F(StateFile, MissingKeysTakeDefaultsAndASaveWritesAllFourInOrder) {
  // Three known keys are missing and one unknown key holds nested values. The unknown key does not
  // make the file unreadable, but the text expected after the save shows that it is dropped.
  write_state(R"({"includePrompt": true, "unknown": {"deep": [1, {"x": null}]}})");
  auto read = state(root);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read->include_prompt);
  EXPECT_EQ(read->warning, std::nullopt);
  ASSERT_TRUE(save(root, *read).ok());
  // The fixture's read needs this-> because the local variable holding the state hides its name.
  // The text is compared byte for byte, so the indentation, the null for an absent warning and the
  // lack of a final newline all count.
  EXPECT_EQ(this->read(".dazazuridur/history-state.json"),
            "{\n  \"includePrompt\": true,\n  \"warning\": null,\n  \"pending\": [],\n  \"completed\": []\n}");
}

TEST_F(StateFile, OperationsKeepTheirFieldsAndPatchBytes) {
  State value;
  value.warning = "paused \"now\"";
  Operation op;
  op.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  op.branch = "refs/heads/main";
  op.head = std::string(40, 'a');
  op.message = "docs(history): save document";
  // An entry without content is kept apart from one with bytes: it is written as null, while
  // content becomes an array of numbers.
  op.patch["figures/old.png"] = std::nullopt;
  op.patch["main.tex"] = std::string("hi");
  std::string every_byte;
  // The counter is an int because a char could not reach 256 and the loop would not end. The
  // result includes zero and bytes that do not form valid UTF-8, which plain JSON text could not
  // carry as they are.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  op.patch["raw.bin"] = every_byte;
  value.pending.push_back(op);
  value.completed = {"initial"};
  ASSERT_TRUE(save(root, value).ok());

  const std::string text = read(".dazazuridur/history-state.json");
  // Patch paths come out sorted, and a byte array stays compact on its line: "hi" is 104 and 105.
  // The eight spaces are four levels of two: the root's keys, the operation, its fields, the
  // patch's entries.
  EXPECT_NE(text.find("\"figures/old.png\": null,\n        \"main.tex\": [104,105],"), std::string::npos) << text;
  EXPECT_LT(text.find("\"id\""), text.find("\"branch\""));
  EXPECT_LT(text.find("\"head\""), text.find("\"message\""));
  EXPECT_LT(text.find("\"message\""), text.find("\"patch\""));
  EXPECT_FALSE(text.ends_with("\n"));
  // Any JSON reader reads it.
  auto generic = parse_json(text);
  ASSERT_TRUE(generic.ok()) << generic.error();
  EXPECT_EQ((*generic)["pending"][0]["patch"]["main.tex"], Json::array({104, 105}));

  auto back = state(root);
  ASSERT_TRUE(back.ok()) << back.error();
  // Ends the test on a wrong count, since the checks after it index the first element.
  ASSERT_EQ(back->pending.size(), 1u);
  EXPECT_EQ(back->warning, value.warning);
  EXPECT_EQ(back->pending[0].id, op.id);
  EXPECT_EQ(back->pending[0].head, op.head);
  EXPECT_EQ(back->pending[0].patch, op.patch);
  EXPECT_EQ(back->completed, value.completed);
}

TEST_F(StateFile, AnOperationWithoutHeadReadsAsNull) {
  write_state(R"({"pending": [{"id": "x", "branch": "HEAD", "message": "m", "patch": {}}]})");
  auto read = state(root);
  ASSERT_TRUE(read.ok()) << read.error();
  // A missing head reads as nullopt; a missing patch has no such default and makes the file
  // unreadable, as the malformed cases show.
  EXPECT_EQ(read->pending.at(0).head, std::nullopt);
  EXPECT_EQ(read->pending.at(0).branch, "HEAD");
}

TEST_F(StateFile, MalformedFilesAreUnreadableAndLeftAlone) {
  // Several of these are near misses: 256 is one past the largest byte, 1.0 is refused although
  // its value is whole, and a repeated key is refused at the top, under an unknown key and inside
  // a patch, even when both values are equal.
  const char* cases[] = {
      R"({"pending": [{"id": "x", "branch": "b", "message": "m"}]})",                       // no patch
      R"({"pending": [{"id": "x", "branch": "b", "message": "m", "patch": {"a": [256]}}]})",  // not a byte
      R"({"pending": [{"id": "x", "branch": "b", "message": "m", "patch": {"a": [1.0]}}]})",
      R"({"pending": [{"id": "x", "branch": "b", "message": "m", "patch": {"a": "text"}}]})",
      R"({"pending": [{"id": 1, "branch": "b", "message": "m", "patch": {}}]})",
      R"({"includePrompt": "yes"})",
      R"({"warning": 3})",
      R"({"completed": [1]})",
      R"({"warning": null, "warning": null})",
      R"({"x": {"a": 1, "a": 2}})",
      R"({"pending": [{"id": "x", "branch": "b", "message": "m", "patch": {"a": null, "a": null}}]})",
      R"([])",
      R"({"includePrompt": true)",
      "",
  };
  for (const char* text : cases) {
    write_state(text);
    EXPECT_FALSE(state(root).ok()) << text;
    // This call has no error to return: a state that cannot be read counts as the prompt being
    // off.
    EXPECT_FALSE(include_prompt(root)) << text;
    // Storing the warning would mean replacing text that could not be parsed and losing what it
    // held, so warn must leave the file as it is.
    warn(location(), "a warning");
    EXPECT_EQ(read(".dazazuridur/history-state.json"), text);
  }
}

// The state is read and written beneath the project, never through a link
// and never from anything but a regular file: a link or a pipe in its place
// is refused at once, and nothing outside the project is read or written.
TEST_F(StateFile, ALinkPipeOrDeviceInItsPlaceIsRefused) {
  const fs::path outside = sandbox.make_dir("outside");
  // The outside file is valid and turns the prompt on, so a read that followed a link to it would
  // succeed and return true, and the checks would notice.
  const std::string outside_state = R"({"includePrompt": true})";
  sandbox.write_file("outside/history-state.json", outside_state);
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const fs::path file = root / ".dazazuridur" / "history-state.json";
  // /dev/zero never reaches an end, and an ordinary open of a pipe for reading blocks until a
  // writer comes, so a reader that did not check the file type would hang here instead of failing.
  const std::vector<Case> cases = {
      {"the folder is a link", [&] { fs::create_symlink(outside, root / ".dazazuridur"); }},
      {"the file is a link outside", [&] { fs::create_symlink(outside / "history-state.json", file); }},
      {"the file is a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"the file is a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself and not the folder it points to, so the outside file survives from one
    // case to the next.
    fs::remove_all(root / ".dazazuridur");
    // The folder link needs its name free, while the other cases need a real folder to put their
    // entry in.
    if (c.what != "the folder is a link") fs::create_directories(root / ".dazazuridur");
    c.make();
    EXPECT_FALSE(state(root).ok());
    EXPECT_FALSE(include_prompt(root));
    EXPECT_FALSE(set_prompt(location(), true).ok());
    warn(location(), "a warning");
    EXPECT_EQ(lumora::testing::read_file(outside / "history-state.json"), outside_state);
    // A count of one shows that no temporary file was left beside the outside state either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
  // A link in place of the folder is refused by a save too.
  fs::remove_all(root / ".dazazuridur");
  fs::create_symlink(outside, root / ".dazazuridur");
  EXPECT_FALSE(save(root, State{}).ok());
  EXPECT_EQ(lumora::testing::read_file(outside / "history-state.json"), outside_state);
}

TEST_F(StateFile, WarnAndSetPrompt) {
  warn(location(), "History paused: resolve Git conflicts first");
  auto read = state(root);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->warning, "History paused: resolve Git conflicts first");
  // Only the prompt may change: the warning stored before has to survive the rewrite.
  ASSERT_TRUE(set_prompt(location(), true).ok());
  EXPECT_TRUE(include_prompt(root));
  EXPECT_EQ(state(root)->warning, "History paused: resolve Git conflicts first");
  ASSERT_TRUE(set_prompt(location(), false).ok());
  EXPECT_FALSE(include_prompt(root));
}

TEST_F(StateFile, APoisonedLockRefusesSetPromptButNotWarn) {
  git_ok({"init", "-q"});
  auto lock = mutex(location());
  // set_prompt takes this same lock for the location, so the poison set here reaches it. It
  // reports the error, while warn carries on and still writes.
  lock->poison();
  EXPECT_EQ(set_prompt(location(), true).error(), runtime::kPoisonedLock);
  warn(location(), "still kept");
  EXPECT_EQ(state(root)->warning, "still kept");
}

}  // namespace
}  // namespace lumora::history
