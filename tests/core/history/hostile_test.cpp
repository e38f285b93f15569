// Project folders that came from someone else: links, named pipes and
// devices where the history keeps its files, or where Git reads its rules.
// Each layout runs through a real backend process (history_init,
// history_snapshot, history_status, then shutdown): every call must answer
// within seconds, and no byte outside the project may change; the real `git`
// CLI judges what the history wrote.
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/projects/paths.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY----- not for any commit";

class Hostile;

struct Layout {
  std::string name;
  std::function<void(Hostile&)> make;
  // A text the answer of history_init must hold (a refusal), or empty.
  std::string init_says;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }


class Hostile : public testing::BackendProcessTest, public ::testing::WithParamInterface<Layout> {
 public:
  Hostile() : outside(sandbox.make_dir("outside")) {
    write("main.tex", "\\documentclass{article}\n");
    write("chapters/one.tex", "one\n");
    sandbox.write_file("outside/secret.key", kSecret);
    sandbox.write_file("outside/state/history-state.json", "{}");
    // Another project of the user's, with its own history.
    const fs::path thesis = sandbox.make_dir("outside/thesis");
    sandbox.write_file("outside/thesis/thesis.tex", "the user's thesis\n");
    testing::git_in(thesis, {"init", "-q"});
    testing::git_in(thesis, {"add", "-A"});
    testing::git_in(thesis, {"commit", "-q", "-m", "thesis"});
  }

  // Every entry below the outside folder and the home folder: its kind, and
  // its content's revision or link target. Links are not followed.
  std::map<std::string, std::string> outside_bytes() const {
    std::map<std::string, std::string> out;
    for (const fs::path& top : {outside, sandbox.path("home")}) {
      for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string key = it->path().native();
        if (fs::is_symlink(status))
          out[key] = "link:" + fs::read_symlink(it->path()).native();
        else if (fs::is_regular_file(status))
          out[key] = "file:" + projects::revision(lumora::testing::read_file(it->path()));
        else if (fs::is_directory(status))
          out[key] = "folder";
        else
          out[key] = "other";
      }
    }
    return out;
  }

  void fifo(std::string_view relative) const {
    fs::create_directories((root / relative).parent_path());
    ASSERT_EQ(::mkfifo((root / relative).c_str(), 0644), 0);
  }
  void link(std::string_view relative, const fs::path& target) const {
    fs::create_directories((root / relative).parent_path());
    fs::create_symlink(target, root / relative);
  }
  // A legacy private history of an older version, with one commit.
  void legacy_history() {
    const fs::path legacy = root / ".dazazuridur" / "history";
    fs::create_directories(legacy);
    testing::git_in(legacy, {"init", "-q"});
    testing::git_in(legacy, {"config", "core.worktree", root.native()});
    testing::git_in(legacy, {"add", (root / "main.tex").native()});
    testing::git_in(legacy, {"commit", "-q", "-m", "legacy version"});
  }

  fs::path outside;
};


const std::vector<Layout> kLayouts = {
      {"legacy history is a link to another project",
       [](Hostile& t) { t.link(".dazazuridur/history", t.outside / "thesis"); }, "Legacy history"},
      {"legacy history's Git folder lies outside",
       [](Hostile& t) {
         t.write(".dazazuridur/history/.git", "gitdir: " + (t.outside / "thesis" / ".git").native() + "\n");
       },
       "Legacy history"},
      {"older legacy history is a link to another repository",
       [](Hostile& t) { t.link(".radeverovuru/history.git", t.outside / "thesis" / ".git"); }, "Legacy history"},
      {"older legacy folder is a link", [](Hostile& t) { t.link(".radeverovuru", t.outside / "thesis"); },
       "History refuses a link"},
      {"internal folder is a link", [](Hostile& t) { t.link(".dazazuridur", t.outside / "state"); },
       "History refuses a link"},
      {".gitignore is a link to a private key", [](Hostile& t) { t.link(".gitignore", t.outside / "secret.key"); },
       ""},
      {".gitignore is a named pipe", [](Hostile& t) { t.fifo(".gitignore"); }, ""},
      {".gitignore is a link to /dev/zero", [](Hostile& t) { t.link(".gitignore", "/dev/zero"); }, ""},
      {"a chapter's .gitignore is a named pipe", [](Hostile& t) { t.fifo("chapters/.gitignore"); }, ""},
      {"history state is a named pipe", [](Hostile& t) { t.fifo(".dazazuridur/history-state.json"); }, ""},
      {"history state is a link to /dev/zero",
       [](Hostile& t) { t.link(".dazazuridur/history-state.json", "/dev/zero"); }, ""},
      {"history state is a link outside",
       [](Hostile& t) { t.link(".dazazuridur/history-state.json", t.outside / "state" / "history-state.json"); },
       ""},
      {"legacy history's objects lead outside",
       [](Hostile& t) {
         t.legacy_history();
         t.link(".dazazuridur/history/.git/objects/ff", t.outside / "state");
       },
       "Legacy history"},
      {"legacy history's settings include a named pipe",
       [](Hostile& t) {
         t.legacy_history();
         ASSERT_EQ(::mkfifo((t.outside / "settings").c_str(), 0644), 0);
         testing::git_in(t.root / ".dazazuridur" / "history", {"config", "include.path", (t.outside / "settings").native()});
       },
       ""},
      {"legacy exclude file is a named pipe",
       [](Hostile& t) {
         t.legacy_history();
         t.fifo(".dazazuridur/history-exclude");
       },
       ""},
      {"legacy exclude file is a link to a private key",
       [](Hostile& t) {
         t.legacy_history();
         t.link(".dazazuridur/history-exclude", t.outside / "secret.key");
       },
       ""},
      {"info/exclude is a named pipe",
       [](Hostile& t) {
         t.git_repository({{"main.tex", "\\documentclass{article}\n"}});
         fs::remove(t.root / ".git" / "info" / "exclude");
         t.fifo(".git/info/exclude");
       },
       ""},
      {"info/exclude is a link to /dev/zero",
       [](Hostile& t) {
         t.git_repository({{"main.tex", "\\documentclass{article}\n"}});
         fs::remove(t.root / ".git" / "info" / "exclude");
         t.link(".git/info/exclude", "/dev/zero");
       },
       ""},
      {"info/exclude is a link outside",
       [](Hostile& t) {
         t.git_repository({{"main.tex", "\\documentclass{article}\n"}});
         fs::remove(t.root / ".git" / "info" / "exclude");
         t.link(".git/info/exclude", t.outside / "secret.key");
       },
       ""},
      {"index.lock is a named pipe",
       [](Hostile& t) {
         t.git_repository({{"main.tex", "\\documentclass{article}\n"}});
         t.fifo(".git/index.lock");
       },
       ""},
};

TEST_P(Hostile, NothingOutsideTheProjectChangesAndEveryCallAnswers) {
  const Layout& layout = GetParam();
  layout.make(*this);
  const auto before = outside_bytes();
  write("chapters/one.tex", "changed before the snapshot\n");
  const auto run = invoke({request("history_init", "{}"), request("history_snapshot", R"({"message":"m"})"),
                           request("history_status", "{}")},
                          {}, std::chrono::seconds(60));
  ASSERT_EQ(run.ending, process::Ending::exited) << "no answer in time: " << answer(run);
  const std::string answers = answer(run);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 2) << answers;
  const std::string init = answers.substr(0, answers.find('\n'));
  if (!layout.init_says.empty()) {
    EXPECT_NE(init.find(layout.init_says), std::string::npos) << init;
  }

  EXPECT_EQ(outside_bytes(), before);
  // The other project is still a repository, whole, with its history.
  EXPECT_EQ(testing::git_in(outside / "thesis", {"log", "--format=%s"}).out, "thesis");
  EXPECT_TRUE(testing::git_in(outside / "thesis", {"fsck", "--strict"}).ok);
  // Whatever the history recorded holds nothing of the private key.
  if (fs::is_directory(fs::symlink_status(root / ".git")) && git({"rev-parse", "--verify", "-q", "HEAD"}).ok) {
    EXPECT_TRUE(git({"fsck", "--strict"}).ok);
    EXPECT_EQ(git({"log", "-p", "--all"}).out.find(kSecret), std::string::npos);
    const auto exclude = root / ".git" / "info" / "exclude";
    if (fs::is_regular_file(fs::symlink_status(exclude))) {
      EXPECT_EQ(read(".git/info/exclude").find(kSecret), std::string::npos);
    }
  }
}

std::string layout_name(const ::testing::TestParamInfo<Layout>& info) {
  std::string out;
  for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, Hostile, ::testing::ValuesIn(kLayouts), layout_name);

}  // namespace
}  // namespace lumora::history
