// The review fixture writer of the end-to-end tests (write-legacy-review):
// what it leaves is a review our backend reads as pending, and each damage
// it knows makes that review unreadable, yet movable out of the way.
#include <fstream>

#include <gtest/gtest.h>

#include "core/proposals/legacy_review.h"
#include "core/proposals/review_storage.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

class FixtureWriter : public testing::ProposalTest {
 protected:
  // Runs the writer over a new project folder, with this test's backend
  // stopped meanwhile; returns the id it printed.
  std::string write_fixture(std::string_view damage) {
    folder = sandbox.path("essay");
    fs::create_directories(folder);
    std::ofstream(folder / "intro.tex") << "One.\nTwo.\n";
    std::ofstream(folder / "method.tex") << "Method.\n";
    stop();
    process::RunOptions options;
    options.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/write-legacy-review", "--data", sandbox.path("data").native(),
                    "--home", sandbox.path("home").native(), "--temp", sandbox.path("temp").native()};
    if (!damage.empty()) options.argv.insert(options.argv.end(), {"--damage", std::string(damage)});
    options.argv.push_back(folder.native());
    options.stdin_data = R"({"prompt": "Tidy", "write": {"intro.tex": "One.\nTwo, edited.\n", "sub/new.tex": "New.\n"},
                             "delete": ["method.tex"]})";
    options.timeout = std::chrono::seconds(120);
    auto run = process::run(options);
    EXPECT_TRUE(run.ok()) << run.error();
    start();
    if (!run.ok()) return {};
    EXPECT_EQ(run->exit_code, 0) << run->err;
    std::string id = run->out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  fs::path folder;
};

TEST_F(FixtureWriter, LeavesAPendingReviewOfTheChangesOnDisk) {
  const std::string id = write_fixture("");
  auto answer = command("project_review", Json{{"projectId", id}});
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  std::vector<std::string> kinds;
  for (const auto& change : answer.value["changes"])
    kinds.push_back(change["path"].get<std::string>() + " " + change["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"intro.tex modified", "method.tex deleted", "sub/new.tex added"}));
  EXPECT_FALSE(answer.value["active"].get<bool>());
  EXPECT_FALSE(fs::exists(folder / "method.tex"));
  // The history holds the files the turn began with.
  EXPECT_EQ(history::testing::git_in(folder, {"show", "HEAD:method.tex"}).raw, "Method.\n");
  // A readable review is kept or undone, never discarded.
  EXPECT_EQ(command("project_discard_damaged_review", Json{{"projectId", id}}).error, std::string(kReviewReadable));
}

class FixtureDamage : public FixtureWriter, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(FixtureDamage, MakesTheReviewUnreadableButDiscardable) {
  const auto& [damage, error] = GetParam();
  const std::string id = write_fixture(damage);
  auto answer = command("project_review", Json{{"projectId", id}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error.get<std::string>().starts_with(error)) << answer.error.dump();
  auto discarded = command("project_discard_damaged_review", Json{{"projectId", id}});
  ASSERT_TRUE(discarded.ok) << discarded.error.dump();
  auto after = command("project_review", Json{{"projectId", id}});
  ASSERT_TRUE(after.ok) << after.error.dump();
  EXPECT_TRUE(after.value["changes"].empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FixtureDamage,
                         ::testing::Values(std::pair<std::string, std::string>{"corrupt-blob", std::string(kCorruptBlob)},
                                           std::pair<std::string, std::string>{"missing-blob", std::string(kCannotReadBlob)}),
                         [](const auto& instance) { return instance.param.first == "corrupt-blob" ? "CorruptBlob" : "MissingBlob"; });

}  // namespace
}  // namespace lumora::proposals
