// The proposal store: the record as written and read, the notification every
// save sends, the listing that decides the project lock, and writing a file
// map into a folder.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/proposals/ids.h"
#include "core/proposals/review_storage.h"
#include "core/proposals/store.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;
using lumora::testing::read_file;

class Store : public ProposalTest {
 protected:
  // A created record begins as "ready", so the wanted state is written by a second save. Every
  // call therefore saves, and notifies, more than once.
  Proposal make(std::string_view project, std::string_view state_text) {
    auto made = create(*backend, project, std::nullopt, {{"a.tex", "a"}}, {{"a.tex", "b"}}, std::nullopt);
    EXPECT_TRUE(made.ok()) << made.error();
    made->state = std::string(state_text);
    EXPECT_TRUE(save(*backend, *made).ok());
    return *made;
  }
};

TEST_F(Store, ANewRecordHoldsEveryMemberInOrderAndAnnouncesItself) {
  // Drops whatever the fixture's set-up has sent, so that the count of one below belongs to this
  // create alone.
  clear_events();
  auto made = create(*backend, project_id, std::nullopt, {}, {}, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string text = read_file(proposal_folder(*made) / "state.json");
  // The whole text is compared, which fixes the member order, the two-space indentation, the
  // missing final newline, and that absent values are written as null instead of being left out.
  EXPECT_EQ(text, "{\n  \"id\": \"" + made->id + "\",\n  \"projectId\": \"" + project_id +
                      "\",\n  \"threadId\": null,\n  \"chatId\": null,\n  \"error\": null,\n"
                      "  \"cancelRequested\": false,\n  \"turnId\": null,\n  \"commitSubject\": null,\n"
                      "  \"generation\": 0,\n  \"state\": \"ready\",\n  \"conflicts\": [],\n  \"parent\": null\n}");
  auto messages = events_named("codex-event");
  ASSERT_EQ(messages.size(), 1u);
  // The payload's keys come out in alphabetical order, unlike those of state.json, and workspaceId
  // repeats the proposal's id.
  EXPECT_EQ(messages[0].payload.dump(),
            R"({"method":"lumora/proposal","params":{"chatId":null,"generation":0,"projectId":")" + project_id +
                R"(","proposalId":")" + made->id + R"(","state":"ready","threadId":null,"workspaceId":")" + made->id +
                R"("}})");
  // An empty workspace and a generation-0 baseline with empty sides.
  EXPECT_TRUE(fs::is_directory(proposal_folder(*made) / "files"));
  EXPECT_TRUE(fs::is_empty(proposal_folder(*made) / "files"));
  // The baseline can be read straight after create, before any turn has run, and its history id is
  // the record's own id.
  auto baseline = snapshot(*backend, *made);
  ASSERT_TRUE(baseline.ok()) << baseline.error();
  EXPECT_TRUE(baseline->before.empty());
  EXPECT_TRUE(baseline->after.empty());
  EXPECT_EQ(baseline->history_id, made->id);
  EXPECT_FALSE(baseline->active);
}

TEST_F(Store, TheReaderTakesDefaultsAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Left without its closing brace so that each case can add members and close the object itself.
  // Its generation of 3 is what the successful cases check.
  const std::string head = R"({"id":"x","projectId":"p","generation":3,"state":"ready")";
  // Unknown members are ignored, and threadId or cancelRequested may be missing. A member that is
  // present must have the right type: 3.0 is refused as a generation although it is whole, and
  // null does not stand for false in cancelRequested.
  const Case cases[] = {
      {head + R"(,"conflicts":[]})", ""},
      {head + R"(,"conflicts":["a","b"],"unknown":{"x":1}})", ""},
      {head + "}", "missing field `conflicts`"},
      {head + R"(,"conflicts":[],"state":"ready"})", "duplicate field `state`"},
      {R"({"id":"x","projectId":"p","generation":-1,"state":"ready","conflicts":[]})", "invalid type for `generation`"},
      {R"({"id":"x","projectId":"p","generation":3.0,"state":"ready","conflicts":[]})", "invalid type for `generation`"},
      {head + R"(,"conflicts":[],"cancelRequested":null})", "invalid type for `cancelRequested`"},
      {head + R"(,"conflicts":[1,2]})", "invalid type for `conflicts`"},
      {"[1,2]", "expected struct Proposal"},
      {"{", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_proposal(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_FALSE(read->cancel_requested);
      EXPECT_EQ(read->thread_id, std::nullopt);
      EXPECT_EQ(read->generation, 3u);
    } else {
      ASSERT_FALSE(read.ok());
      // Matches a part of the message, so the reader may put more detail around it.
      EXPECT_THAT(read.error(), ::testing::HasSubstr(c.error));
    }
  }
}

TEST_F(Store, OnlyLiveProposalsOfTheProjectAreListedAndLockIt) {
  const std::string other = "0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111";
  // These three states are settled: their records stay on disk but neither appear in the listing
  // nor lock the project.
  for (std::string_view text : {"applied", "discarded", "superseded"}) make(project_id, text);
  // A live record of another project, which must not lock this one.
  make(other, "ready");
  auto listed = all(*backend, project_id);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(*locked(*backend, project_id));

  // Every other state is live, text this version does not know included.
  for (std::string_view text : {"ready", "original", "invalid", "some future state"}) {
    SCOPED_TRACE(std::string(text));
    Proposal live = make(project_id, text);
    EXPECT_TRUE(*locked(*backend, project_id));
    // Settling the record at the end of each round leaves the project unlocked, so the next
    // round's lock can come from its own record alone.
    live.state = "discarded";
    ASSERT_TRUE(save(*backend, live).ok());
    EXPECT_FALSE(*locked(*backend, project_id));
  }
}

TEST_F(Store, StrayEntriesAreSkippedAndADamagedRecordIsNamed) {
  const fs::path folder = sandbox.path("data/proposals");
  // One good record among the strays: a listing that gave up early or skipped too much would not
  // have size 1.
  make(project_id, "ready");
  sandbox.write_file("data/proposals/notes.txt", "x");
  sandbox.make_dir("data/proposals/5d0f8f0e-1c1b-4b1e-9b1a-0c1d2e3f4a5b");       // no state.json
  // The text "{}" lacks required members and would fail to parse, so a successful listing shows
  // that the file was not read as a record.
  sandbox.write_file("data/proposals/not-a-uuid/state.json", "{}");                // not one of ours
  sandbox.write_file("data/proposals/5D0F8F0E-1C1B-4B1E-9B1A-0C1D2E3F4A5B/state.json", "{}");  // other spelling
  auto listed = all(*backend, project_id);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);

  // A well-formed id, so this folder counts as a record. Its cut-off JSON fails the whole listing,
  // the good record included, and the error carries the id to tell which folder is damaged.
  const std::string damaged = "6e1f9f1e-2d2c-4c2f-8c2b-1d2e3f4a5b6c";
  sandbox.write_file("data/proposals/" + damaged + "/state.json", "{\"id\":");
  auto failed = all(*backend, project_id);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error(), ::testing::StartsWith(std::string(kCannotReadProposal) + damaged + ": "));
}

TEST_F(Store, IdsAreCheckedBeforeAnyPathIsBuilt) {
  const std::string id = "6e1f9f1e-2d2c-4c2f-8c2b-1d2e3f4a5b6c";
  ASSERT_TRUE(dir(*backend, id).ok());
  EXPECT_EQ(*dir(*backend, id), sandbox.path("data/proposals") / id);
  // Uppercase, unhyphenated, braced and URN spellings are refused along with the path and the
  // empty string. One accepted spelling means that an id has exactly one folder.
  for (std::string bad : {std::string("6E1F9F1E-2D2C-4C2F-8C2B-1D2E3F4A5B6C"), std::string("6e1f9f1e2d2c4c2f8c2b1d2e3f4a5b6c"),
                          "{" + id + "}", "urn:uuid:" + id, std::string("../../etc"), std::string("")}) {
    SCOPED_TRACE(bad);
    auto refused = dir(*backend, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kInvalidProposalId);
    // Loading gives the same refusal as dir, not an error about a missing file.
    EXPECT_EQ(load(*backend, bad).error(), kInvalidProposalId);
  }
}

// The record is never saved here; the file name follows from its generation alone, so 12 gives
// "snapshot-12.json" without padding.
TEST_F(Store, SnapshotPathsCountGenerationsInDecimal) {
  Proposal p;
  p.id = "6e1f9f1e-2d2c-4c2f-8c2b-1d2e3f4a5b6c";
  p.generation = 12;
  EXPECT_EQ(snapshot_path(*backend, p)->filename(), "snapshot-12.json");
  p.generation = 0;
  EXPECT_EQ(snapshot_path(*backend, p)->filename(), "snapshot-0.json");
}

TEST_F(Store, WriteFilesChangesOnlyWhatDiffers) {
  const fs::path folder = sandbox.make_dir("target");
  // Both maps below hold "x" for this file while the disk holds something else, so any write to it
  // would show.
  sandbox.write_file("target/same.tex", "disk differs from both maps");
  sandbox.write_file("target/old.tex", "old");
  sandbox.write_file("target/tool.sh", "#!/bin/sh\n");
  fs::permissions(folder / "tool.sh", fs::perms(0755));

  const FileMap previous{{"same.tex", "x"}, {"old.tex", "old"}, {"gone.tex", "already gone"}, {"tool.sh", "#!/bin/sh\n"}};
  const FileMap next{{"same.tex", "x"}, {"new/deep/file.tex", "new"}, {"tool.sh", "#!/bin/sh\nexit 0\n"}};
  std::vector<std::size_t> counted;
  // The callback receives a running count of the changes made, and a failing status from it stops
  // the work.
  auto written = write_files(folder, previous, next, [&](std::size_t n) -> Status {
    counted.push_back(n);
    return {};
  });
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(folder / "same.tex"), "disk differs from both maps");  // both maps agree: untouched
  EXPECT_FALSE(fs::exists(folder / "old.tex"));
  EXPECT_EQ(read_file(folder / "new/deep/file.tex"), "new");
  EXPECT_EQ(read_file(folder / "tool.sh"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(fs::status(folder / "tool.sh").permissions() & fs::perms::all, fs::perms(0755));  // mode kept
  // Unchanged files are not counted, so same.tex adds nothing, while the removal of the absent
  // gone.tex does count.
  EXPECT_EQ(counted, (std::vector<std::size_t>{1, 2, 3, 4}));  // gone, new, old, tool
  // No temporary file may be left behind in the folder or below it.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  // Equal maps write nothing; a path that leaves the folder writes nothing at all.
  EXPECT_TRUE(write_files(folder, next, next).ok());
  auto escaped = write_files(folder, {}, {{"a.tex", "a"}, {"../outside.tex", "x"}});
  ASSERT_FALSE(escaped.ok());
  EXPECT_FALSE(fs::exists(folder / "a.tex"));
  EXPECT_FALSE(fs::exists(sandbox.path("outside.tex")));

  // A link on the way is refused, not followed.
  sandbox.make_dir("elsewhere");
  // The link's target exists and is a folder, so following it would succeed and leave x.tex in
  // there; the empty folder shows that this did not happen.
  fs::create_directory_symlink(sandbox.path("elsewhere"), folder / "link");
  EXPECT_FALSE(write_files(folder, {}, {{"link/x.tex", "x"}}).ok());
  EXPECT_TRUE(fs::is_empty(sandbox.path("elsewhere")));
}

TEST_F(Store, WriteFilesLetsAFileGiveWayToAFolderInOrder) {
  const fs::path folder = sandbox.make_dir("swap");
  sandbox.write_file("swap/figures", "a file");
  // The old file must be removed before a folder of the same name can be made. Path order gives
  // this, since "figures" sorts before "figures/plot.pdf".
  auto written = write_files(folder, {{"figures", "a file"}}, {{"figures/plot.pdf", "%PDF-"}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(folder / "figures/plot.pdf"), "%PDF-");
}

TEST_F(Store, WriteFilesStopsAtTheFirstFailureKeepingWhatWasWritten) {
  const fs::path folder = sandbox.make_dir("stop");
  FileMap next;
  // Starting at 1000 keeps all names the same length, f1000.tex to f1599.tex, so their sorted
  // order is also their numeric order.
  for (int i = 0; i < 600; ++i) next.emplace("f" + std::to_string(1000 + i) + ".tex", std::to_string(i));
  auto written = write_files(folder, {}, next, [](std::size_t n) -> Status {
    // The failure comes at the 300th of 600 changes. As 300 files are found afterwards, the
    // callback runs after its file is in place, and nothing is rolled back.
    if (n == 300) return fail("stop here");
    return {};
  });
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "stop here");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 300u);
}

}  // namespace
}  // namespace lumora::proposals
