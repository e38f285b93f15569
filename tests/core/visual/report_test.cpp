// The visual operations of a legacy review over review files written here:
// the answer for each state of the review, a refresh while the build is held
// at the engine, the artifact operations' refusals, and `update`'s rewrite
// rules.
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/visual/artifacts.h"
#include "core/visual/record.h"
#include "core/visual/report.h"
#include "tests/core/visual/visual_fixture.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;
using testing::VisualTest;

// Generation and main file are fixed, so the `update` test can hit the record with "gen-1" and
// miss it with "gen-0". The arguments default to a review that has not been built yet and carries
// no error.
VisualReview record(std::optional<std::string> before, std::optional<std::string> after,
                    std::string state = "preparing", std::optional<std::string> error = std::nullopt) {
  return VisualReview{"gen-1", "main.tex", std::move(state), std::move(before), std::move(after), std::move(error)};
}

// There is no skip for the whole suite here: tests that need the engine check for it themselves,
// so the record and `update` tests also run without TeX.
class Report : public VisualTest {
 protected:
  // Reads the state back from disk, not from an answer. "none" stands for a review without a
  // record; an unreadable header gives the same text but also fails the test.
  std::string stored_state() {
    auto header = load_header(review_file());
    EXPECT_TRUE(header.ok()) << header.error();
    return header.ok() && header->visual ? header->visual->state : std::string("none");
  }
};

TEST_F(Report, TheAnswerFollowsTheReviewsState) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  write("intro.tex", "Before the agent.\n");
  // The order matters: `before` is captured first, and `after` matches the files that stay in the
  // project. A row that changes nothing therefore compares equal to the `after` capture.
  const std::string before = capture_project();
  write("intro.tex", "After the agent.\n");
  const std::string after = capture_project();

  struct Case {
    std::string name;
    std::optional<VisualReview> record;  // nullopt with no_file: no review file
    bool no_file = false;
    bool active = false;
    std::function<void()> change;  // applied to the project first
    Json answer;                   // without generation/main when state only
    std::string stored;            // the stored state afterwards
  };
  // Shared by the two rows that end in a usable review, so both must give exactly the same answer.
  const Json ready = Json{{"after", after}, {"before", before}, {"error", nullptr}, {"generation", "gen-1"},
                          {"main", "main.tex"}, {"state", "ready"}};
  // The rows run in order over one artifact store that is not emptied in between, so a build
  // finished by one row is still there for those after it. Moving rows changes which of them runs
  // the engine.
  const std::vector<Case> cases = {
      {"no review file", std::nullopt, true, false, {}, Json{{"state", "unavailable"}}, "none"},
      {"no record", std::nullopt, false, false, {},
       Json{{"error", "This review has no captured baseline."}, {"state", "unavailable"}}, "none"},
      {"active, even when ready", record(before, after, "ready"), false, true, {}, Json{{"state", "preparing"}},
       "ready"},
      {"project edited since", record(before, after), false, false, [&] { write("extra.tex", "x"); },
       Json{{"error", std::string(kFilesChanged)}, {"state", "stale"}}, "preparing"},
      {"no after", record(before, std::nullopt), false, false, {},
       Json{{"after", nullptr}, {"before", before}, {"error", nullptr}, {"generation", "gen-1"},
            {"main", "main.tex"}, {"state", "unavailable"}},
       "preparing"},
      {"preparing builds", record(before, after), false, false, {}, ready, "ready"},
      {"no before", record(std::nullopt, after, "preparing", "earlier"), false, false, {},
       Json{{"after", after}, {"before", nullptr}, {"error", "earlier"}, {"generation", "gen-1"},
            {"main", "main.tex"}, {"state", "unavailable"}},
       "unavailable"},
      {"a secret added is no change", record(before, after), false, false, [&] { write(".env", "KEY=1\n"); },
       ready, "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each row starts without a review file and without the files that earlier rows added. The
    // error code is ignored because they are often not there.
    fs::remove(review_file(), ec);
    fs::remove(root / "extra.tex", ec);
    fs::remove(root / ".env", ec);
    // The review is written before the change is applied, so the edit counts as made after the
    // review was recorded.
    if (!c.no_file) write_review(c.record, c.active);
    if (c.change) c.change();
    auto answer = service("visual_report");
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    // Parsing the dump again turns the ordered answer into a Json, which makes the comparison
    // independent of key order.
    EXPECT_EQ(Json::parse(answer.value.dump()), c.answer);
    // Without a review file there is no header to load, and stored_state() would fail the test.
    if (!c.no_file) {
      EXPECT_EQ(stored_state(), c.stored);
    }
  }
  // Only the two builds the table asked for ran (the second "ready" found
  // its output).
  EXPECT_EQ(compiles(), 1);
}

TEST_F(Report, AFailedBuildIsRecordedAndTriedAgain) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  // The undefined macro makes the engine fail on a file that is there and can be captured, so the
  // failure belongs to the build and not to the capture.
  write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\undefinedmacro\n\\end{document}\n");
  const std::string after = capture_project();
  write_review(record(std::nullopt, after));
  // The first round stores "unavailable", and the second starts from that stored state. The
  // compile count going from 1 to 2 shows that a recorded failure does not stop a new attempt.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto answer = service("visual_report");
    ASSERT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(answer.value.at("state"), "unavailable");
    EXPECT_TRUE(answer.value.at("error").is_string());
    EXPECT_EQ(stored_state(), "unavailable");
    EXPECT_EQ(compiles(), attempt);
  }
}

TEST_F(Report, ARefreshDuringTheBuildAnswersStaleAndStoresNothing) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  const std::string after = capture_project();
  write_review(record(std::nullopt, after));
  // Closed before the thread starts, so the first engine pass is sure to find the gate and wait
  // there.
  close_gate();
  // Written by the reporting thread and read here only after join(), which is what makes the
  // unsynchronised access valid.
  dispatch::Answer answer;
  std::thread reporting([&] { answer = service("visual_report"); });
  while (!engine_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The review is refreshed while the engine is held: a new pass.
  VisualReview refreshed = record(std::nullopt, after);
  // The report in progress began with "gen-1". The new generation alone marks its result as out of
  // date, since the artifact stays the same.
  refreshed.generation = "gen-2";
  write_review(refreshed);
  // Taken after the refresh and before the engine may go on, so anything the old report wrote on
  // finishing would show as a difference.
  const std::string before_outcome = testing::read_file(review_file());
  // Must come before join(): the engine script loops while the gate file exists, and the report
  // waits for the engine.
  open_gate();
  reporting.join();
  ASSERT_TRUE(answer.ok) << answer.error.dump();
  // The exact text is compared: a stale answer has the state and no other field.
  EXPECT_EQ(answer.value.dump(), R"({"state":"stale"})");
  EXPECT_EQ(testing::read_file(review_file()), before_outcome);
}

TEST_F(Report, ArtifactOperationsAnswerOnlyForThisReview) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  write("intro.tex", "Before.\n");
  const std::string before = capture_project();
  write("intro.tex", "After.\n");
  const std::string after = capture_project();
  // Both artifacts are built directly, so the operations below have finished output to read. The
  // record written next as "ready" names these two ids.
  ASSERT_TRUE(build(*backend, project_id, before).ok());
  ASSERT_TRUE(build(*backend, project_id, after).ok());
  write_review(record(before, after, "ready"));

  auto pdf = service("visual_pdf", Json{{"artifactId", before}});
  ASSERT_TRUE(pdf.ok) << pdf.error.dump();
  std::string bytes;
  for (const auto& b : pdf.value) bytes.push_back(static_cast<char>(b.get<int>()));
  EXPECT_EQ(bytes, testing::read_file(owner_folder(project_id) / before / kOutputFile));

  auto boxes = service("visual_locations", Json{{"artifactId", after}, {"path", "intro.tex"}, {"start", 1}, {"end", 1}});
  ASSERT_TRUE(boxes.ok) << boxes.error.dump();
  // An empty result would let the loop below pass without checking anything.
  ASSERT_FALSE(boxes.value.empty());
  for (const auto& box : boxes.value) {
    EXPECT_EQ(box.at("file"), "intro.tex");
    EXPECT_EQ(box.at("line"), 1);
  }

  struct Case {
    std::string operation;
    Json args;
    std::string error;  // empty: an empty array
  };
  // A reversed range (10 to 5) and a path in another letter case are valid questions with no
  // boxes, so they give an empty array. A start of -1 or 1.5 is present but not a whole number
  // from zero up, and is reported as missing. An unknown operation is named only once an
  // artifactId is given; without one, the missing id is reported first.
  const std::vector<Case> cases = {
      {"visual_locations", Json{{"artifactId", after}, {"path", "intro.tex"}, {"start", 10}, {"end", 5}}, ""},
      {"visual_locations", Json{{"artifactId", after}, {"path", "INTRO.tex"}, {"start", 1}, {"end", 9}}, ""},
      {"visual_locations", Json{{"artifactId", after}, {"path", "intro.tex"}, {"start", -1}, {"end", 5}},
       "Missing start"},
      {"visual_locations", Json{{"artifactId", after}, {"path", "intro.tex"}, {"start", 1.5}, {"end", 5}},
       "Missing start"},
      {"visual_locations", Json{{"artifactId", after}, {"start", 1}, {"end", 5}}, "Missing path"},
      {"visual_pdf", Json{{"artifactId", std::string(40, 'c')}}, std::string(kNotThisReview)},
      {"visual_pdf", Json::object(), "Missing artifactId"},
      {"visual_other", Json{{"artifactId", after}}, std::string(kUnknownVisualOperation)},
      {"visual_other", Json::object(), "Missing artifactId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.args.dump());
    auto got = service(c.operation, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok) << got.error.dump();
      EXPECT_EQ(got.value, OrderedJson::array());
    } else {
      ASSERT_FALSE(got.ok);
      EXPECT_EQ(got.error, c.error);
    }
  }

  // The id belongs to the review and its build is finished, so the active flag alone causes this
  // refusal.
  write_review(record(before, after, "ready"), true);
  EXPECT_EQ(service("visual_pdf", Json{{"artifactId", before}}).error, std::string(kStillActive));
  // Next the record is taken away, then the file itself. Each step has its own refusal text, so a
  // caller can tell the cases apart.
  write_review(std::nullopt);
  EXPECT_EQ(service("visual_pdf", Json{{"artifactId", before}}).error, std::string(kNoBaseline));
  fs::remove(review_file());
  EXPECT_EQ(service("visual_pdf", Json{{"artifactId", before}}).error, std::string(kNoLongerPending));
}

TEST_F(Report, UpdateRewritesOnlyARealChange) {
  // The state is captured by value, because the returned function runs after change_to's own
  // argument is gone.
  const auto change_to = [](std::string state) {
    return [state](VisualReview& r) { r.state = state; };
  };
  // The stored typed form with the same values: not rewritten.
  write_review(record(std::nullopt, std::string(40, 'a')));
  // Comparing the raw bytes also catches a rewrite that keeps the values but changes key order or
  // spacing.
  const std::string typed = testing::read_file(review_file());
  ASSERT_TRUE(update(*backend, project_id, "gen-1", change_to("preparing")).ok());
  EXPECT_EQ(testing::read_file(review_file()), typed);
  // Another generation: not rewritten.
  ASSERT_TRUE(update(*backend, project_id, "gen-0", change_to("ready")).ok());
  // A generation that does not match is not an error: the call succeeds and the late change is
  // dropped, so an old pass cannot overwrite a newer one.
  EXPECT_EQ(testing::read_file(review_file()), typed);
  // A real change: the generic form, every object sorted, the rest kept.
  ASSERT_TRUE(update(*backend, project_id, "gen-1", change_to("ready")).ok());
  const std::string rewritten = testing::read_file(review_file());
  EXPECT_NE(rewritten, typed);
  const Json before_value = Json::parse(typed), after_value = Json::parse(rewritten);
  EXPECT_EQ(after_value.at("visual").at("state"), "ready");
  // With "visual" removed from both sides the rest must be equal, so the rewrite may reorder the
  // other fields but not lose or alter them.
  Json without = after_value, without_before = before_value;
  without.erase("visual");
  without_before.erase("visual");
  EXPECT_EQ(without, without_before);
  // find() gives the position of the first occurrence, so this compares where the two keys stand
  // in the text: "active" sorts before "before".
  EXPECT_LT(rewritten.find("\"active\""), rewritten.find("\"before\""));
  // The same change again: untouched.
  ASSERT_TRUE(update(*backend, project_id, "gen-1", change_to("ready")).ok());
  // The file is now in its sorted form, and a change that alters no value leaves that form alone
  // too.
  EXPECT_EQ(testing::read_file(review_file()), rewritten);
  // No record: untouched; no file: the system's text.
  write_review(std::nullopt);
  const std::string plain = testing::read_file(review_file());
  ASSERT_TRUE(update(*backend, project_id, "gen-1", change_to("ready")).ok());
  EXPECT_EQ(testing::read_file(review_file()), plain);
  fs::remove(review_file());
  // A missing file is reported as an error, unlike a missing record or another generation, where
  // the call succeeds without writing.
  EXPECT_FALSE(update(*backend, project_id, "gen-1", change_to("ready")).ok());
}

TEST_F(Report, RecordsReadAsTheirJsonFormsSay) {
  struct Case {
    std::string visual;
    std::string error;  // empty: reads
    bool present = true;
  };
  // A JSON null reads successfully as no record. An unknown key such as "extra" is ignored, and
  // before, after and error may be left out, but generation, main and state must be there with the
  // right type.
  const std::vector<Case> cases = {
      {R"(null)", "", false},
      {R"({"generation":"g","main":"m","state":"ready","extra":1})", ""},
      {R"({"generation":"g","main":"m"})", "missing field `state`"},
      {R"({"generation":3,"main":"m","state":"ready"})", "invalid type: integer `3`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct VisualReview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visual);
    const Json value = Json::parse(c.visual);
    auto read = parse_record(&value);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    // Two levels are checked: ok() says that the value could be read, has_value() that it held a
    // record.
    EXPECT_EQ(read->has_value(), c.present);
  }
  const VisualReview r = record(std::nullopt, std::nullopt);
  // The same record in two forms: record_json keeps the fields in a fixed order of their own,
  // record_value sorts them by name. Missing options are written as null in both, not left out.
  EXPECT_EQ(record_json(r).dump(),
            R"({"generation":"gen-1","main":"main.tex","state":"preparing","before":null,"after":null,"error":null})");
  EXPECT_EQ(record_value(r).dump(),
            R"({"after":null,"before":null,"error":null,"generation":"gen-1","main":"main.tex","state":"preparing"})");
  // A header whose "active" is not a boolean reads as not active.
  testing::write_file(sandbox.path("header.json"), R"({"active":"yes","visual":null})");
  auto header = load_header(sandbox.path("header.json"));
  ASSERT_TRUE(header.ok());
  EXPECT_FALSE(header->active);
  EXPECT_FALSE(header->visual);
}

}  // namespace
}  // namespace lumora::visual
