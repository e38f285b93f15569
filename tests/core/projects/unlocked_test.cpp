// The project lock: holders registered by the subsystems that hold projects,
// leases taken for the length of some work, and the changes they refuse.
#include "core/projects/unlocked.h"

#include <gtest/gtest.h>

#include "core/projects/files.h"
#include "core/projects/registry.h"
#include "tests/support/project_fixture.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;

// One command that a held project must refuse. The fixture is passed in at call time, so the same
// list serves every test's own project; what only labels failures.
struct Change {
  const char* what;
  std::function<dispatch::Answer(ProjectFixture&)> call;
};

// Every change the lock refuses, through the commands the page sends.
std::vector<Change> changes() {
  return {
      {"project_write",
       [](ProjectFixture& p) {
         return p.t.invoke("project_write", Json{{"projectId", p.id}, {"path", "new.tex"}, {"bytesBase64", ""}});
       }},
      {"project_mutate",
       [](ProjectFixture& p) {
         return p.t.invoke("project_mutate", Json{{"projectId", p.id}, {"path", "main.tex"}, {"action", "delete"}});
       }},
      {"project_relocate",
       [](ProjectFixture& p) {
         // The destination folder is really created first, so a missing target cannot be the
         // reason for the refusal.
         return p.t.invoke("project_relocate", Json{{"projectId", p.id}, {"root", p.t.sandbox.make_dir("moved").native()}});
       }},
      {"project_rename",
       [](ProjectFixture& p) {
         return p.t.invoke("project_rename", Json{{"projectId", p.id}, {"name", "renamed"}});
       }},
  };
}

// The caller must have written "main" to main.tex beforehand. A failed ASSERT leaves only this
// helper, not the test that called it, so the test goes on with its later checks.
void expect_refused(ProjectFixture& p, const std::string& why) {
  for (const Change& change : changes()) {
    auto answer = change.call(p);
    ASSERT_FALSE(answer.ok) << why << ": " << change.what;
    EXPECT_EQ(answer.error, kProjectLocked) << why << ": " << change.what;
  }
  // The error text alone would not show that nothing happened: a delete that slipped through shows
  // up in main.tex, a relocation in the missing root.
  EXPECT_EQ(testing::read_file(p.path("main.tex")), "main") << why;
  EXPECT_TRUE(fs::is_directory(p.root)) << why;
}

TEST(ProjectLock, LegacyReviewFileHoldsItsProject) {
  ProjectFixture p;
  p.write("main.tex", "main");
  const fs::path review = p.t.sandbox.path("data/review-" + p.id + ".json");
  // The file's name ties it to the project. Nothing is registered or restarted after it is
  // written, so the holder has to look at the disk when asked.
  p.t.sandbox.write_file("data/review-" + p.id + ".json", "{}");
  expect_refused(p, "review file");
  EXPECT_EQ(lock_holders(p.t.backend, p.id).value(), std::vector<std::string>{"legacy review"});
  EXPECT_TRUE(p.t.invoke("project_register", Json{{"root", p.root.native()}}).ok) << "registering is not a change";
  EXPECT_TRUE(p.t.invoke("project_read", Json{{"projectId", p.id}, {"path", "main.tex"}}).ok);

  // Removing the file is enough to free the project, so an earlier answer must not be remembered.
  fs::remove(review);
  EXPECT_TRUE(check_unlocked(p.t.backend, p.id).ok());
  EXPECT_TRUE(project_rename(p.t.backend, p.id, "renamed").ok());
}

TEST(ProjectLock, LeasesStackAndReleaseWithTheirOwner) {
  ProjectFixture p;
  p.write("main.tex", "main");
  {
    Lease turn = take_lease(p.t.backend, p.id, "agent turn");
    Lease proposal = take_lease(p.t.backend, p.id, "proposal");
    EXPECT_TRUE(turn.held());
    expect_refused(p, "two leases");
    EXPECT_EQ(lock_holders(p.t.backend, p.id).value(), (std::vector<std::string>{"agent turn", "proposal"}));
    // Two holders minus one leaves "proposal", so the project stays locked. The destructor of turn
    // runs later on a lease already released.
    turn.release();
    EXPECT_FALSE(turn.held());
    EXPECT_EQ(check_unlocked(p.t.backend, p.id).error_kind(), ErrorCode::locked) << "one lease is left";
    // The hold travels with the move: the project must stay locked now and come free once, when
    // the block ends.
    Lease moved = std::move(proposal);
    EXPECT_FALSE(check_unlocked(p.t.backend, p.id).ok());
  }
  EXPECT_TRUE(check_unlocked(p.t.backend, p.id).ok());
  EXPECT_TRUE(check_unlocked(p.t.backend, "another project").ok()) << "a lease holds only its own project";
}

TEST(ProjectLock, HoldersAreAskedInOrderAndTheirErrorsPassThrough) {
  ProjectFixture p;
  std::vector<std::string> asked;
  bool holds = false;
  // Both locals are captured by reference, so flipping holds changes the next answer without
  // registering the holder again.
  p.t.backend.add_hook("proposals", LeaseHolder{[&](const Backend&, std::string_view id) -> Result<bool> {
                         asked.push_back("proposals " + std::string(id));
                         return holds;
                       }});
  EXPECT_TRUE(check_unlocked(p.t.backend, p.id).ok());
  holds = true;
  EXPECT_EQ(check_unlocked(p.t.backend, p.id).error(), kProjectLocked);
  EXPECT_EQ(asked.size(), 2u);

  // Registering under the same name replaces the holder. Its failure must reach the caller as it
  // is, neither read as "not held" nor turned into kProjectLocked.
  p.t.backend.add_hook("proposals", LeaseHolder{[](const Backend&, std::string_view) -> Result<bool> {
                         return fail("Cannot read proposal state: Permission denied");
                       }});
  EXPECT_EQ(check_unlocked(p.t.backend, p.id).error(), "Cannot read proposal state: Permission denied")
      << "the replacement answers; the first holder is gone";
  // The two earlier checks made two entries; the third went to the replacement, which records
  // nothing, so the count stays at 2.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(p.t.error("project_rename", Json{{"projectId", p.id}, {"name", "renamed"}}),
            "Cannot read proposal state: Permission denied");
}

TEST(ProjectLock, ALeaseMayOutliveItsBackend) {
  // Declared outside the block so that it is still held when the fixture and its backend are
  // destroyed; the release below must then not depend on them.
  Lease lease;
  {
    ProjectFixture p;
    lease = take_lease(p.t.backend, p.id, "agent turn");
  }
  lease.release();
  EXPECT_FALSE(lease.held());
}

}  // namespace
}  // namespace lumora::projects
