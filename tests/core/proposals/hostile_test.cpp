// What an agent's workspace or a project folder must not get past on the
// way from a turn to an applied proposal: files a rule hides read as
// deleted, a huge sparse file, thousands of files against the usual limit of
// open files, names at the system's limit, and what a crash while a proposal
// was being created leaves behind. The real `git` is the judge of history.
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/projects/files.h"
#include "core/projects/unlocked.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/turns.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;

class Hostile : public ProposalTest {
 protected:
  // The changes the page is shown, as "kind path".
  std::vector<std::string> listed_changes() {
    const OrderedJson listed = ok("proposal_list");
    std::vector<std::string> out;
    if (listed.size() != 1) return {"(" + std::to_string(listed.size()) + " proposals)"};
    for (const OrderedJson& change : listed[0]["changes"])
      out.push_back(change["kind"].get<std::string>() + " " + change["path"].get<std::string>());
    return out;
  }
};

// The isolated policy leaves out a PDF beside its same-named source (the
// compiled output of a document). The workspace capture and the document
// the proposal is merged into judge every path the proposal already holds by
// its own name, so only what the agent really did reaches the project.
TEST_F(Hostile, AFileARuleHidesIsNeverTakenForADeletion) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> project;     // before the turn
    std::vector<std::pair<std::string, std::string>> agent;       // written in the workspace
    std::vector<std::string> agent_deletes;
    std::vector<std::pair<std::string, std::string>> user;        // written in the project meanwhile
    std::vector<std::string> changes;                             // what the page is shown
    std::vector<std::pair<std::string, std::optional<std::string>>> after;  // the project after applying
  };
  const std::string figure = "%PDF-1.5 the user's figure";
  const std::string redrawn = "%PDF-1.5 redrawn by the agent";
  const std::string source = "\\begin{tikzpicture}\\end{tikzpicture}\n";
  const Case cases[] = {
      {"the agent writes the figure's source beside it",
       {{"plot.pdf", figure}},
       {{"plot.tex", source}},
       {},
       {},
       {"added plot.tex"},
       {{"plot.pdf", figure}, {"plot.tex", source}}},
      {"the agent compiles the document: its output stays out",
       {{"main.pdf", "%PDF-1.5 compiled by the user"}},
       {{"main.pdf", "%PDF-1.5 compiled by the agent"}, {"intro.tex", "Tidied.\n"}},
       {},
       {},
       {"modified intro.tex"},
       {{"main.pdf", "%PDF-1.5 compiled by the user"}, {"intro.tex", "Tidied.\n"}}},
      {"the agent deletes the figure for real",
       {{"plot.pdf", figure}},
       {{"plot.tex", source}},
       {"plot.pdf"},
       {},
       {"deleted plot.pdf", "added plot.tex"},
       {{"plot.pdf", std::nullopt}, {"plot.tex", source}}},
      {"the agent redraws the figure",
       {{"plot.pdf", figure}},
       {{"plot.tex", source}, {"plot.pdf", redrawn}},
       {},
       {},
       {"modified plot.pdf", "added plot.tex"},
       {{"plot.pdf", redrawn}, {"plot.tex", source}}},
      {"the user writes the source meanwhile, the agent redraws the figure",
       {{"plot.pdf", figure}},
       {{"plot.pdf", redrawn}},
       {},
       {{"plot.tex", source}},
       {"modified plot.pdf"},
       {{"plot.pdf", redrawn}, {"plot.tex", source}}},
  };
  int chat = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The project's files are in its history before the turn.
    ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
    for (const auto& [path, bytes] : c.project) write(path, bytes);
    ASSERT_TRUE(history::checkpoint(location(), "the project").ok());
    Proposal p = begin("chat-" + std::to_string(++chat));
    for (const auto& [path, bytes] : c.agent) agent_write(p, path, bytes);
    for (const std::string& path : c.agent_deletes) agent_delete(p, path);
    for (const auto& [path, bytes] : c.user) write(path, bytes);
    p = finish_turn(p);
    EXPECT_EQ(listed_changes(), c.changes);

    const OrderedJson applied = ok("proposal_apply", ids(p));
    EXPECT_EQ(applied["conflicts"], OrderedJson::array()) << applied.dump();
    for (const auto& [path, bytes] : c.after) {
      EXPECT_EQ(fs::exists(root / path), bytes.has_value()) << path;
      if (bytes) {
        EXPECT_EQ(read(path), *bytes) << path;
      }
    }
    EXPECT_EQ(reload(p).state, "applied");
    // PDFs are outside the history (its ignore block): a figure deleted by
    // mistake could never be restored, which is why it must not happen.
    EXPECT_LE(commits_with_trailer(p.id), 1);
    expect_clean_repository();

    // Each case starts from a clean project.
    for (const auto& [path, bytes] : c.after) fs::remove(root / path);
    for (const auto& [path, bytes] : c.project) fs::remove(root / path);
    write("intro.tex", "Intro line one.\nIntro line two.\nIntro line three.\n");
    ASSERT_TRUE(history::checkpoint(location(), "reset").ok());
  }
}

// An agent that runs `truncate -s 100G data.bin`: the capture refuses the
// file before reading it, the proposal says why and can be discarded, and
// nothing is locked for good, neither now nor after a restart.
TEST_F(Hostile, AHugeSparseFileEndsTheTurnInvalidAndLocksNothing) {
  Proposal p = begin();
  agent_write(p, "intro.tex", "Changed.\n");
  agent_write(p, "data.bin", "");
  ASSERT_EQ(::truncate((proposal_folder(p) / "files" / "data.bin").c_str(), off_t(100) << 30), 0);
  const std::string too_large = projects::file_too_large("data.bin", std::uint64_t(100) << 30);

  auto ended = finish(*backend, p.id, false);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), too_large);
  EXPECT_EQ(reload(p).state, "invalid");
  EXPECT_EQ(reload(p).error, too_large);
  const OrderedJson listed = ok("proposal_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["error"], too_large);

  // The next start settles nothing differently and still answers.
  restart();
  EXPECT_EQ(reload(p).state, "invalid");
  ASSERT_EQ(ok("proposal_list").size(), 1u);
  EXPECT_EQ(ok("proposal_discard", ids(reload(p))), OrderedJson(nullptr));
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
  EXPECT_EQ(read("intro.tex"), "Intro line one.\nIntro line two.\nIntro line three.\n");
}

// The soft limit of open files a desktop session usually gets, for the
// test's own process while it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  struct rlimit saved_ {};
};

TEST_F(Hostile, ThousandsOfFilesUnderTheUsualOpenFileLimit) {
  // A project of 1,100 files, in folders of their own.
  for (int i = 0; i < 1100; ++i) write("sections/s" + std::to_string(i % 40) + "/part" + std::to_string(i) + ".tex", "Part " + std::to_string(i) + ".\n");
  ASSERT_TRUE(history_before_turn(*backend, project_id).ok());
  const OpenFileLimit limit(1024);

  Proposal p = begin();
  EXPECT_EQ(reload(p).state, "running");
  // A turn that creates 2,000 files.
  for (int i = 0; i < 2000; ++i)
    agent_write(p, "data/d" + std::to_string(i % 100) + "/row" + std::to_string(i) + ".csv", std::to_string(i) + ",x\n");
  auto ended = finish(*backend, p.id, false);
  ASSERT_TRUE(ended.ok()) << ended.error();
  p = reload(p);
  EXPECT_EQ(p.state, "ready");
  EXPECT_EQ(p.error, std::nullopt);
  EXPECT_EQ(ok("proposal_list")[0]["changes"].size(), 2000u);

  EXPECT_EQ(ok("proposal_apply", ids(p))["conflicts"], OrderedJson::array());
  EXPECT_EQ(reload(p).state, "applied");
  EXPECT_EQ(read("data/d7/row1207.csv"), "1207,x\n");
  EXPECT_EQ(commits_with_trailer(p.id), 1);
  EXPECT_EQ(show("HEAD:data/d99/row1999.csv"), "1999,x\n");
  expect_clean_repository();
}

// The temporary name of a write never grows with the target's: a project
// holding a file whose name is at the system's limit of 255 bytes starts a
// turn, and a proposal adding another such file applies.
TEST_F(Hostile, NamesAtTheLimitCanStartATurnAndBeApplied) {
  const std::string users = std::string(251, 'u') + ".tex";
  const std::string agents = std::string(251, 'a') + ".tex";
  write(users, "The user's.\n");
  Proposal p = begin();
  EXPECT_EQ(lumora::testing::read_file(proposal_folder(p) / "files" / users), "The user's.\n");
  agent_write(p, agents, "The agent's.\n");
  agent_write(p, users, "Changed by the agent.\n");
  p = finish_turn(p);
  EXPECT_EQ(ok("proposal_apply", ids(p))["conflicts"], OrderedJson::array());
  EXPECT_EQ(read(agents), "The agent's.\n");
  EXPECT_EQ(read(users), "Changed by the agent.\n");
  // `git show HEAD:<name>` cannot take such a name itself: the tree is read.
  const std::string tree = git_ok({"ls-tree", "HEAD"});
  const auto entry = tree.find("\t" + agents);
  ASSERT_NE(entry, std::string::npos) << tree;
  const std::string blob = tree.substr(tree.rfind(' ', entry) + 1, entry - tree.rfind(' ', entry) - 1);
  EXPECT_EQ(git_ok({"cat-file", "blob", blob}), "The agent's.");
  expect_clean_repository();
}

// A crash while a turn start created the chat's proposal (or a repair its
// child) leaves a copy of the project without a record, or a record that
// never got its turn and would lock the project for good. The next start
// removes both; a proposal that had its turn, and a repair waiting for its
// first, stay.
TEST_F(Hostile, StartUpRemovesWhatACutOffCreationLeft) {
  const FileMap document = testing::document(root);
  // A copy written, no record yet.
  const fs::path no_record = sandbox.path("data/proposals/7d2c4f0e-3b1a-4c5d-8e9f-a0b1c2d3e4f5");
  sandbox.write_file("data/proposals/7d2c4f0e-3b1a-4c5d-8e9f-a0b1c2d3e4f5/files/main.tex", "copy");
  // A record saved, the turn never begun.
  auto unborn = create(*backend, project_id, std::nullopt, document, document, std::nullopt);
  ASSERT_TRUE(unborn.ok()) << unborn.error();
  // A repair cut off before its parent handed over.
  Proposal parent = turn({{"intro.tex", "Changed.\n"}}, "chat-9");
  auto orphan = create(*backend, project_id, parent.thread_id, document, document, parent.id);
  ASSERT_TRUE(orphan.ok()) << orphan.error();
  // What must stay: a proposal after its turn, and a repair child whose parent waits.
  Proposal kept = turn({{"intro.tex", "Kept.\n"}}, "chat-1");
  const std::string repair = ok("proposal_repair", ids(kept))["proposalId"];
  EXPECT_FALSE(projects::check_unlocked(*backend, project_id).ok());

  restart();
  EXPECT_FALSE(fs::exists(no_record));
  EXPECT_FALSE(fs::exists(proposal_folder(*unborn)));
  EXPECT_FALSE(fs::exists(proposal_folder(*orphan)));
  EXPECT_EQ(reload(parent).state, "ready");
  EXPECT_EQ(reload(kept).state, "original");
  EXPECT_EQ(load(*backend, repair)->state, "ready");

  // Settled, the project is free again.
  EXPECT_EQ(ok("proposal_discard", ids(*load(*backend, repair))), OrderedJson(nullptr));
  EXPECT_EQ(ok("proposal_discard", ids(reload(kept))), OrderedJson(nullptr));
  EXPECT_EQ(ok("proposal_discard", ids(reload(parent))), OrderedJson(nullptr));
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
}

}  // namespace
}  // namespace lumora::proposals
