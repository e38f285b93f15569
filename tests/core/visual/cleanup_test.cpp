// Clean-up of a project's builds: what the review chain and "latest.json"
// name and what a waiting build pinned stays, everything else goes, links go
// without their targets, and nothing outside the project's own folder is
// touched.
#include <thread>

#include <gtest/gtest.h>

#include "core/visual/artifacts.h"
#include "core/visual/cleanup.h"
#include "tests/core/visual/visual_fixture.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;
using testing::VisualTest;

std::string id(char c) { return std::string(40, c); }

class Cleanup : public VisualTest {
 protected:
  fs::path folder() const { return owner_folder(project_id); }
  void artifact_folder(const std::string& name) const {
    testing::write_file(folder() / name / "manifest.json", "{}");
    testing::write_file(folder() / name / "build-0a/left.txt", "x");
  }
};

TEST_F(Cleanup, KeepsWhatIsNamedOrPinnedAndDeletesTheRest) {
  for (char c : {'a', 'b', 'c', 'd', 'e', 'f'}) artifact_folder(id(c));
  artifact_folder("odd-folder");
  testing::write_file(folder() / "latest.json", "\"" + id('d') + "\"");
  testing::write_file(folder() / "notes.txt", "plain files stay");
  // A link to a folder elsewhere: the link goes, never what it points to.
  testing::write_file(sandbox.path("elsewhere/precious.txt"), "keep me");
  fs::create_directory_symlink(sandbox.path("elsewhere"), folder() / id('9'));
  // Another owner's builds (a proposal's) are not this clean-up's business.
  const std::string proposal = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  testing::write_file(owner_folder(proposal) / id('a') / "manifest.json", "{}");

  write_review(VisualReview{"g", "main.tex", "ready", id('a'), id('b'), std::nullopt}, false,
               VisualReview{"g0", "main.tex", "ready", std::nullopt, id('c'), std::nullopt});
  BuildState& state = build_state(*backend);
  {
    BuildPin pin(state, folder() / id('e'));
    ASSERT_TRUE(cleanup(*backend, project_id).ok());
  }

  struct Expect {
    std::string name;
    bool kept;
  };
  const std::vector<Expect> table = {
      {id('a'), true},  {id('b'), true},  {id('c'), true},       {id('d'), true},
      {id('e'), true},  {id('f'), false}, {"odd-folder", false}, {"notes.txt", true},
      {"latest.json", true},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fs::exists(folder() / e.name), e.kept);
    if (e.kept && fs::is_directory(folder() / e.name)) {
      EXPECT_FALSE(fs::exists(folder() / e.name / "build-0a"));
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / id('9'))));
  EXPECT_EQ(testing::read_file(sandbox.path("elsewhere/precious.txt")), "keep me");
  EXPECT_TRUE(fs::exists(owner_folder(proposal) / id('a') / "manifest.json"));
}

TEST_F(Cleanup, WithoutAReviewOnlyLatestAndPinsStayAndAnUnreadableReviewKeepsAll) {
  for (char c : {'a', 'b'}) artifact_folder(id(c));
  testing::write_file(folder() / "latest.json", "\"" + id('a') + "\"");
  ASSERT_TRUE(cleanup(*backend, project_id).ok());
  EXPECT_TRUE(fs::exists(folder() / id('a')));
  EXPECT_FALSE(fs::exists(folder() / id('b')));

  artifact_folder(id('c'));
  testing::write_file(review_file(), "{not json");
  EXPECT_FALSE(cleanup(*backend, project_id).ok());
  EXPECT_TRUE(fs::exists(folder() / id('c')));
  EXPECT_TRUE(fs::exists(folder() / id('c') / "build-0a"));
}

TEST_F(Cleanup, AReleasedProposalKeepsOnlyWhatABuildPinned) {
  const std::string proposal = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  testing::write_file(owner_folder(proposal) / id('a') / "manifest.json", "{}");
  testing::write_file(owner_folder(proposal) / id('b') / "manifest.json", "{}");
  BuildState& state = build_state(*backend);
  {
    BuildPin pin(state, owner_folder(proposal) / id('b'));
    release_proposal_builds(*backend, proposal);
    EXPECT_FALSE(fs::exists(owner_folder(proposal) / id('a')));
    EXPECT_TRUE(fs::exists(owner_folder(proposal) / id('b')));
  }
  release_proposal_builds(*backend, proposal);
  EXPECT_FALSE(fs::exists(owner_folder(proposal)));

  // With a build holding the lock, the release waits for it in the
  // background rather than under the caller's locks.
  testing::write_file(owner_folder(proposal) / id('a') / "manifest.json", "{}");
  state.lock.lock();
  release_proposal_builds(*backend, proposal);
  EXPECT_TRUE(fs::exists(owner_folder(proposal)));
  state.lock.unlock();
  for (int i = 0; i < 200 && fs::exists(owner_folder(proposal)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(owner_folder(proposal)));
}

}  // namespace
}  // namespace lumora::visual
