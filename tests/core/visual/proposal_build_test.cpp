// `proposal_compile` with the real TeX Live: both sides of an agent's
// proposal build once each, a repeat only re-reads the finished build, the
// boxes agree with the synctex tool, a released workspace takes its builds
// along, and a backend killed anywhere in capture or build leaves a store
// that the next request finishes whole.
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/latex/synctex_parser.h"
#include "core/projects/paths.h"
#include "core/visual/artifacts.h"
#include "tests/core/visual/visual_fixture.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;
using testing::VisualTest;

constexpr std::string_view kIntroEdited =
    "Intro line one, as the agent rewrote it at some length so that the paragraph runs on.\n"
    "Intro line two.\nIntro line three, also new.\n";

class ProposalBuild : public VisualTest {
 protected:
  void SetUp() override {
    if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  }

  // Builds a complete, valid request. The refusal cases start from it and spoil one field, so the
  // error they get can be traced to that field.
  Json compile_args(const proposals::Proposal& proposal, std::string_view side) {
    Json args = ids(proposal);
    args["mainFile"] = "main.tex";
    args["side"] = std::string(side);
    return args;
  }

  // The answer carries the PDF as a JSON array of byte values, and each number is narrowed back to
  // one char: 37 becomes '%', the first byte of a PDF header.
  std::string pdf_of(const OrderedJson& answer) {
    std::string bytes;
    for (const auto& b : answer.at("bytes")) bytes.push_back(static_cast<char>(b.get<int>()));
    return bytes;
  }
};

TEST_F(ProposalBuild, BothSidesBuildOnceAndARepeatOnlyRereads) {
  const proposals::Proposal proposal = turn({{"intro.tex", std::string(kIntroEdited)}});
  const OrderedJson base = ok("proposal_compile", compile_args(proposal, "base"));
  const OrderedJson result = ok("proposal_compile", compile_args(proposal, "result"));
  // Checked with ASSERT because the at() calls below throw on a value that is not an object, which
  // would hide the real failure.
  ASSERT_TRUE(base.is_object() && result.is_object());
  // compiles() counts distinct build folders, not engine passes, so a side that needs several
  // passes still adds one.
  EXPECT_EQ(compiles(), 2);
  EXPECT_NE(base.at("artifactId"), result.at("artifactId"));
  for (const OrderedJson* answer : {&base, &result}) {
    EXPECT_TRUE(pdf_of(*answer).starts_with("%PDF-"));
    EXPECT_EQ(answer->at("proposalId"), proposal.id);
    EXPECT_EQ(answer->at("workspaceId"), proposal.id);
    EXPECT_EQ(answer->at("projectId"), project_id);
    EXPECT_EQ(answer->at("generation"), proposal.generation);
    EXPECT_FALSE(answer->at("locations").empty());
  }
  // OrderedJson yields its keys in the order they were inserted, so this pins the order in which
  // the answer is written out as well as the set of keys.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"artifactId", "bytes", "generation", "locations", "projectId",
                                            "proposalId", "threadId", "workspaceId"}));

  // The same side again: same artifact, same bytes, no engine run.
  const OrderedJson again = ok("proposal_compile", compile_args(proposal, "result"));
  EXPECT_EQ(again.at("artifactId"), result.at("artifactId"));
  EXPECT_EQ(pdf_of(again), pdf_of(result));
  EXPECT_EQ(again.at("locations"), result.at("locations"));
  // The count is still 2 from the first two requests; a third build folder would mean that the
  // repeat had compiled again.
  EXPECT_EQ(compiles(), 2);
  std::vector<std::string> box_keys;
  for (const auto& [key, value] : result.at("locations").at(0).items()) box_keys.push_back(key);
  EXPECT_EQ(box_keys, (std::vector<std::string>{"file", "h", "line", "page", "w", "x", "y"}));
  // With nothing remembered the boxes are read back from "locations.json": the same answer.
  build_state(*backend).answers.clear();
  // With the remembered answers cleared, the reply has to come from the files in the artifact
  // folder. The unchanged compile count below shows that they were read and not rebuilt.
  const OrderedJson reread = ok("proposal_compile", compile_args(proposal, "result"));
  EXPECT_EQ(reread.at("locations"), result.at("locations"));
  EXPECT_EQ(compiles(), 2);
  const fs::path owner = owner_folder(proposal.id);
  // The latest file holds the id as a JSON string, so the comparison uses dump(), which keeps the
  // surrounding quotes.
  EXPECT_EQ(testing::read_file(owner / kLatestFile), result.at("artifactId").dump());
  // No build folder is left behind.
  for (const auto& entry : fs::directory_iterator(owner / result.at("artifactId").get<std::string>()))
    EXPECT_FALSE(entry.path().filename().native().starts_with(kBuildFolderPrefix)) << entry.path();
}

TEST_F(ProposalBuild, ABoxForALineMatchesTheSynctexTool) {
  const proposals::Proposal proposal = turn({{"intro.tex", std::string(kIntroEdited)}});
  const OrderedJson result = ok("proposal_compile", compile_args(proposal, "result"));
  const fs::path folder = owner_folder(proposal.id) / result.at("artifactId").get<std::string>();

  // The SyncTeX data names the inputs by the build folder they were compiled
  // in; the tool is asked with that name.
  auto text = latex::gunzip_text(testing::read_file(folder / kSynctexCopy));
  ASSERT_TRUE(text.ok()) << text.error();
  std::smatch input;
  // An input record has the form "Input:<number>:<path>". The group captures the path, and
  // excluding newlines keeps the match from running over several records.
  ASSERT_TRUE(std::regex_search(*text, input, std::regex("Input:[0-9]+:([^\n]*intro\\.tex)")));
  const std::string name = input[1];
  const std::string out =
      testing::run_tool({"synctex", "view", "-i", "3:0:" + name, "-o", (folder / kOutputFile).native()}, folder);
  std::smatch page, h, v, width, height;
  // The leading newline ties each key to the start of a line, and the match is case-sensitive, so
  // "h:" and "H:" stay apart. regex_search stops at the first hit, so the values come from the
  // first record the tool prints.
  ASSERT_TRUE(std::regex_search(out, page, std::regex("\nPage:([0-9]+)"))) << out;
  ASSERT_TRUE(std::regex_search(out, h, std::regex("\nh:([-0-9.]+)")));
  ASSERT_TRUE(std::regex_search(out, v, std::regex("\nv:([-0-9.]+)")));
  ASSERT_TRUE(std::regex_search(out, width, std::regex("\nW:([-0-9.]+)")));
  ASSERT_TRUE(std::regex_search(out, height, std::regex("\nH:([-0-9.]+)")));
  // The tool's v is the lower edge of the box and H its height, while our y is the top edge. With
  // v = 200 and H = 10 the top to compare is 190.
  const double tool_x = std::stod(h[1]), tool_top = std::stod(v[1]) - std::stod(height[1]);
  const double tool_w = std::stod(width[1]);

  // One line can own several boxes, so a single box that agrees is enough. The rest are gathered
  // in `seen` to explain a failure.
  bool matched = false;
  std::string seen;
  for (const auto& box : result.at("locations")) {
    if (box.at("file") != "intro.tex" || box.at("line") != 3) continue;
    seen += box.dump() + "\n";
    // The page must be equal, and x, top and width may each differ by less than 1.0 on the same
    // box: 133.8 against 134.2 passes, 133.8 against 134.9 does not. The height is not compared on
    // its own.
    if (box.at("page").get<int>() == std::stoi(page[1]) && std::abs(box.at("x").get<double>() - tool_x) < 1.0 &&
        std::abs(box.at("y").get<double>() - tool_top) < 1.0 && std::abs(box.at("w").get<double>() - tool_w) < 1.0)
      matched = true;
  }
  EXPECT_TRUE(matched) << "synctex view:\n" << out << "\nour boxes of line 3:\n" << seen;
}

TEST_F(ProposalBuild, RefusalsComeBeforeAnyBuild) {
  const proposals::Proposal proposal = turn({{"intro.tex", std::string(kIntroEdited)}});
  Json stale = compile_args(proposal, "result");
  // One more than the proposal's current generation, so the request names a state that the
  // proposal is not in.
  stale["generation"] = proposal.generation + 1;
  EXPECT_EQ(error("proposal_compile", stale), "Stale proposal build");
  Json absent = compile_args(proposal, "result");
  absent["mainFile"] = "absent.tex";
  EXPECT_EQ(error("proposal_compile", absent), kMainMissing);
  // The ids alone lack both mainFile and side, and the answer names mainFile. For the empty object
  // below it names proposalId, so the ids are asked for first.
  Json no_main = ids(proposal);
  EXPECT_EQ(error("proposal_compile", no_main), "Missing mainFile");
  EXPECT_EQ(error("proposal_compile", Json::object()), "Missing proposalId");
  // The engine script records its folder as its first step, so a count of zero shows that none of
  // the refused requests got as far as starting it.
  EXPECT_EQ(compiles(), 0);
}

TEST_F(ProposalBuild, ReleasingTheWorkspaceDeletesItsBuilds) {
  const proposals::Proposal proposal = turn({{"intro.tex", std::string(kIntroEdited)}});
  ok("proposal_compile", compile_args(proposal, "result"));
  ASSERT_TRUE(fs::exists(owner_folder(proposal.id)));
  // The project's own builds are another folder and stay.
  const std::string project_build = capture_project();
  ok("proposal_discard", ids(proposal));
  EXPECT_FALSE(fs::exists(owner_folder(proposal.id)));
  EXPECT_TRUE(fs::exists(owner_folder(project_id) / project_build));
}

TEST_F(ProposalBuild, BuildsLeftByAReleasedProposalGoAtTheNextStart) {
  // The proposal is discarded before the folders are written below. In the other order the discard
  // itself would delete them, and the restart would have nothing to clean up.
  const proposals::Proposal released = turn({{"intro.tex", std::string(kIntroEdited)}});
  ok("proposal_discard", ids(released));
  const proposals::Proposal live = turn({{"intro.tex", "Other.\n"}}, "chat-2");
  // As a shutdown during a deferred deletion leaves them.
  for (const auto& owner : {released.id, live.id, project_id})
    testing::write_file(owner_folder(owner) / std::string(40, 'a') / "manifest.json", "{}");
  // The same made-up build lies under three owners, so what survives the restart depends on the
  // owner and not on the build's content.
  restart();
  EXPECT_FALSE(fs::exists(owner_folder(released.id)));
  EXPECT_TRUE(fs::exists(owner_folder(live.id)));
  EXPECT_TRUE(fs::exists(owner_folder(project_id)));
}

TEST_F(ProposalBuild, AKillAtAnyPointLeavesAStoreTheNextRequestFinishes) {
  // Several inputs, so a kill after the first leaves others unwritten.
  write("sections/a.tex", "Section A.\n");
  write("sections/b.tex", "Section B.\n");
  const proposals::Proposal proposal =
      turn({{"intro.tex", std::string(kIntroEdited) + "\\input{sections/a}\n\\input{sections/b}\n"}});
  // The crashed run and the retry send this same request, so any difference between them comes
  // from the crash point and from what the killed run left on disk.
  const std::string compile = request("proposal_compile", compile_args(proposal, "result"));
  for (std::string_view point : kVisualCrashPoints) {
    SCOPED_TRACE(std::string(point));
    std::error_code ec;
    // Each crash point starts without any builds of this proposal. Otherwise the finished build of
    // the previous round would be reused, and the point might not be reached.
    fs::remove_all(owner_folder(proposal.id), ec);
    const auto crashed = invoke({compile}, point);
    // If a crash point were never reached, the process would end normally and fail here, so a
    // point that no longer exists in the code cannot pass unnoticed.
    ASSERT_EQ(crashed.ending, process::Ending::signaled) << crashed.out << crashed.err;
    EXPECT_EQ(crashed.signal, SIGKILL);

    // No crash point this time: the retry works on whatever the killed process left. SIGKILL
    // cannot be caught, so that process had no chance to tidy up.
    const auto retried = invoke({compile});
    ASSERT_TRUE(retried.success()) << retried.err;
    const Json answer = Json::parse(retried.out);
    ASSERT_EQ(answer.at("ok"), true) << retried.out;
    const std::string id = answer.at("value").at("artifactId");
    const fs::path owner = owner_folder(proposal.id);
    // The latest file must name the very artifact that the answer returned, quotes included, since
    // it holds JSON.
    EXPECT_EQ(testing::read_file(owner / kLatestFile), "\"" + id + "\"");
    EXPECT_TRUE(whole_pdf(owner / id / kOutputFile));
    // A leftover temporary output would mean that the finished PDF had not fully taken the place
    // of the unfinished one.
    EXPECT_FALSE(fs::exists(owner / id / kOutputTemp));
    auto manifest = read_manifest(owner / id);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    // Each copied input is hashed again and compared with the revision in the manifest, so an
    // input left half written by the killed run is caught even if the PDF is complete.
    for (const auto& [path, revision] : manifest->inputs)
      EXPECT_EQ(projects::revision(testing::read_file(owner / id / "inputs" / path)), revision) << path;
  }
}

}  // namespace
}  // namespace lumora::visual
