// The history operations through `project_service`, as the page calls them:
// arguments, results, the warning kept on failure, the "project-history"
// event, and the project lock.
#include "core/history/operations.h"

#include <gtest/gtest.h>

#include "core/history/capture.h"
#include "core/history/events.h"
#include "core/history/state.h"
#include "core/projects/paths.h"
#include "core/projects/unlocked.h"
#include "tests/core/history/fixture.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

// Registers a temporary project through the dispatcher and sends each operation the same way. `ok`
// and `error` state which outcome a test expects, and `history_events` hands out the events that
// came since it was last asked.
class Operations : public ::testing::Test {
 protected:
  Operations() {
    root = t.sandbox.make_dir("project");
    t.sandbox.write_file("project/main.tex", "\\documentclass{article}\n");
    // The id comes from the registration's answer; every later call and the check of event
    // payloads use it.
    id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  }
  dispatch::Answer call(const std::string& operation, Json args = Json::object()) {
    return t.invoke("project_service", Json{{"projectId", id}, {"operation", operation}, {"args", std::move(args)}});
  }
  // A failure is recorded but does not stop the test, so the caller may go on with the value of a
  // failed answer.
  OrderedJson ok(const std::string& operation, Json args = Json::object()) {
    auto answer = call(operation, std::move(args));
    EXPECT_TRUE(answer.ok) << operation << ": " << answer.error.dump();
    return answer.value;
  }
  std::string error(const std::string& operation, Json args = Json::object()) {
    auto answer = call(operation, std::move(args));
    EXPECT_FALSE(answer.ok) << operation << " answered " << answer.value.dump();
    // An unexpected success gives an empty string, since its answer has no error text to read.
    return answer.ok ? std::string() : answer.error.get<std::string>();
  }
  // The "project-history" events since the last call, as their warnings.
  std::vector<std::optional<std::string>> history_events() {
    std::vector<std::optional<std::string>> out;
    auto all = t.events->snapshot();
    // Starts where the last call stopped, so calling this and ignoring the result discards the
    // events so far.
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].name == kProjectHistoryEvent.name) {
        EXPECT_EQ(all[i].payload.at("projectId"), id);
        out.push_back(lumora::testing::history_warning(all[i]));
      }
    // Moves past events of other names too, or they would be looked at again on the next call.
    seen = all.size();
    return out;
  }
  // Reads the warning from the saved state, apart from what the answer or the event said. The
  // state must be readable, as the result is not checked.
  std::optional<std::string> kept_warning() { return state(root)->warning; }
  testing::GitRun git(std::vector<std::string> args) { return testing::git_in(root, std::move(args)); }

  lumora::testing::TestBackend t;
  fs::path root;
  std::string id;
  std::size_t seen = 0;
};

TEST_F(Operations, OpenEditSaveBrowseAndRestore) {
  EXPECT_EQ(ok("history_init"), nullptr);
  // A nullopt entry is an event without a warning: the success was announced, and just once.
  EXPECT_EQ(history_events(), (std::vector<std::optional<std::string>>{std::nullopt}));
  auto status = ok("history_status");
  // Comparing the dumped text fixes the key order, the nulls and the closing slash of the
  // repository path, not just the values.
  EXPECT_EQ(status.dump(),
            R"({"archivePath":null,"blockedReason":null,"includePrompt":false,"pending":0,"repositoryPath":)" +
                Json(path_text_lossy(root / ".git") + "/").dump() + R"(,"warning":null})");

  // Saving without a change commits nothing but still tells the page.
  EXPECT_EQ(ok("history_snapshot", {{"message", "docs(history): save document"}}), nullptr);
  EXPECT_EQ(history_events().size(), 1u);

  t.sandbox.write_file("project/main.tex", "\\documentclass{article}\n\\begin{document}x\\end{document}\n");
  auto saved = ok("history_snapshot", {{"message", "docs(history): save document"}});
  EXPECT_EQ(saved.size(), 5u);
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  // Walking the answer checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"changed_files", "id", "labels", "message", "timestamp"}));
  EXPECT_EQ(saved["changed_files"], OrderedJson::array({"main.tex"}));
  EXPECT_EQ(saved["id"], git({"rev-parse", "HEAD"}).out);
  EXPECT_EQ(history_events(), (std::vector<std::optional<std::string>>{std::nullopt}));

  auto listed = ok("history_list");
  // The version made by init and the saved one, newest first; the save without a change left no
  // entry.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], saved["id"]);
  const std::string initial = listed[1]["id"];
  EXPECT_EQ(ok("history_list", {{"limit", 1}, {"offset", 1}})[0]["id"], initial);
  // A limit given as text and a negative offset are not refused, and offset -1 skips nothing: both
  // versions come back.
  EXPECT_EQ(ok("history_list", {{"limit", "10"}, {"offset", -1}}).size(), 2u);
  // Zero means no entries, not "no limit".
  EXPECT_EQ(ok("history_list", {{"limit", 0}}).size(), 0u);
  // limit and offset keep their low 32 bits: 2^32 + 1 is 1.
  EXPECT_EQ(ok("history_list", {{"limit", 4294967297ULL}}).size(), 1u);

  auto diff = ok("history_diff", {{"fromId", initial}, {"toId", saved["id"]}});
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_EQ(diff[0].dump(),
            R"({"file_path":"main.tex","new_content":"\\documentclass{article}\n\\begin{document}x\\end{document}\n",)"
            R"("old_content":"\\documentclass{article}\n","status":"modified"})");
  EXPECT_EQ(ok("history_file_at", {{"filePath", "main.tex"}, {"snapshotId", initial}}), "\\documentclass{article}\n");

  EXPECT_EQ(ok("history_add_label", {{"snapshotId", initial}, {"label", "first-draft"}}), nullptr);
  EXPECT_EQ(ok("history_list")[1]["labels"], OrderedJson::array({"first-draft"}));
  // An annotated tag would answer "tag" here, because it is an object of its own.
  EXPECT_EQ(git({"cat-file", "-t", "first-draft"}).out, "commit");  // a lightweight tag
  EXPECT_EQ(ok("history_remove_label", {{"label", "first-draft"}}), nullptr);
  EXPECT_EQ(git({"tag"}).out, "");
  // Discards the events of the label operations, so the check after the restore sees its event
  // alone.
  history_events();

  auto restored = ok("history_restore", {{"snapshotId", initial}});
  // The fixed text is 31 characters and the shortened id 8, which makes the 39 compared.
  EXPECT_EQ(restored["message"].get<std::string>().substr(0, 39),
            "docs(history): restore version " + initial.substr(0, 8));
  EXPECT_EQ(lumora::testing::read_file(root / "main.tex"), "\\documentclass{article}\n");
  EXPECT_EQ(history_events(), (std::vector<std::optional<std::string>>{std::nullopt}));
  // A restore adds a version on top and drops none: two become three.
  EXPECT_EQ(ok("history_list").size(), 3u);

  EXPECT_EQ(ok("history_set_prompt", {{"enabled", true}}), nullptr);
  EXPECT_EQ(ok("history_status")["includePrompt"], true);
  EXPECT_EQ(ok("history_retry"), nullptr);
  // One event from setting the prompt option and one from the retry; reading the status between
  // them adds none.
  EXPECT_EQ(history_events().size(), 2u);
}

TEST_F(Operations, RefusalsAreKeptAsTheWarningAndAnnounced) {
  ok("history_init");
  history_events();
  // An empty `text` means the wording is not fixed here; the test then asks only that the answer,
  // the kept warning and the event agree.
  struct Case {
    const char* operation;
    Json args;
    std::string text;
  };
  // The text "true" is not a boolean and counts as missing, and even an unknown operation name
  // leaves a warning.
  const Case cases[] = {
      {"history_snapshot", Json::object(), "Missing message"},
      {"history_restore", Json::object(), "Missing snapshotId"},
      {"history_add_label", {{"snapshotId", "abc"}}, "Missing label"},
      {"history_remove_label", Json::object(), "Missing label"},
      {"history_set_prompt", {{"enabled", "true"}}, "Missing enabled"},
      {"history_rename", Json::object(), "Unsupported history operation"},
      {"history_remove_label", {{"label", "absent"}}, ""},
      {"history_add_label", {{"snapshotId", "zz"}, {"label", "x"}}, ""},
  };
  for (const Case& c : cases) {
    const std::string text = error(c.operation, c.args);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text) << c.operation;
    }
    // Each row must replace the warning of the row before it, so a stale one would show up here.
    EXPECT_EQ(kept_warning(), text) << c.operation;
    EXPECT_EQ(history_events(), (std::vector<std::optional<std::string>>{text})) << c.operation;
  }
}

TEST_F(Operations, ReadsNeverWarnNorAnnounce) {
  ok("history_init");
  history_events();
  // With a warning already in place, a read that replaced it or cleared it would be noticed at the
  // end.
  warn(Location{root, t.home()}, "earlier");
  struct Case {
    const char* operation;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"history_diff", {{"toId", "a"}}, "Missing fromId"},
      {"history_diff", {{"fromId", "a"}}, "Missing toId"},
      {"history_diff", {{"fromId", "xyz"}, {"toId", "a"}}, ""},
      {"history_file_at", {{"filePath", "../x"}, {"snapshotId", "abc"}}, std::string(projects::kExpectedRelativePath)},
      {"history_file_at", {{"filePath", "main.tex"}}, "Missing snapshotId"},
      {"history_file_at", {{"snapshotId", "abc"}}, "Missing filePath"},
  };
  for (const Case& c : cases) {
    const std::string text = error(c.operation, c.args);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text) << c.operation;
    }
  }
  EXPECT_TRUE(error("history_diff", {{"fromId", "xyz"}, {"toId", "a"}}).starts_with("Invalid from_id: "));
  // Seven failed reads have run by now, and none may have sent an event.
  EXPECT_TRUE(history_events().empty());
  EXPECT_EQ(kept_warning(), "earlier");
  EXPECT_EQ(ok("history_status")["warning"], "earlier");
}

TEST_F(Operations, ALockedProjectRefusesSnapshotAndRestore) {
  ok("history_init");
  history_events();
  // A review file named after the project id in the data folder is what makes the project count as
  // locked.
  t.sandbox.write_file("data/review-" + id + ".json", "{}");
  EXPECT_EQ(error("history_snapshot", {{"message", "m"}}), projects::kProjectLocked);
  EXPECT_EQ(error("history_restore", {{"snapshotId", "abc"}}), projects::kProjectLocked);
  // Unlike the other refusals of these two operations, a locked project is reported to the caller
  // alone.
  EXPECT_TRUE(history_events().empty());
  // Reading still works while the project is locked, and shows the initial version as the only
  // one.
  EXPECT_EQ(ok("history_list").size(), 1u);
}

TEST_F(Operations, ATrackedLinkIsReportedAndNothingIsRecorded) {
  // The user's own repository and commit come first, so the link is already tracked when history
  // is set up.
  testing::git_in(root, {"init", "-q"});
  fs::create_symlink("main.tex", root / "link.tex");
  testing::git_in(root, {"add", "-A"});
  testing::git_in(root, {"commit", "-q", "-m", "user"});
  // HEAD has a commit, so init records nothing, capture failure or not.
  EXPECT_EQ(ok("history_init"), nullptr);
  EXPECT_EQ(error("history_snapshot", {{"message", "m"}}), kTrackedSymlink);
  // Init announced itself as well, so the refusal is looked for in the last event.
  EXPECT_EQ(history_events().back(), std::string(kTrackedSymlink));
}

}  // namespace
}  // namespace lumora::history
