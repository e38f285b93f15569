// The proposal operations of the project service, end to end on a real
// project with a real Git history: listing, reading, applying, conflicts,
// repair, discard, and the project lock while a proposal is live.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/acceptance.h"
#include "core/history/state.h"
#include "core/projects/unlocked.h"
#include "core/proposals/application.h"
#include "core/proposals/ids.h"
#include "core/proposals/merge.h"
#include "core/proposals/operations.h"
#include "core/proposals/turns.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using testing::ProposalTest;
using lumora::testing::read_file;

// This is the intro.tex a new test project starts with, so comparing against it shows that nothing
// was written. With three lines, edits to lines one and three can merge, while two edits to line
// two collide.
const std::string kIntro = "Intro line one.\nIntro line two.\nIntro line three.\n";

// The tests share one path: begin starts a proposal, agent_write and agent_delete act in its
// workspace, finish_turn ends the turn, and ok or error sends an operation carrying ids(p). The
// plain write edits the project itself, as the user would. A Proposal held by a test is a copy, so
// what an operation stored is seen through reload(p), and later requests take their ids from that.
class Operations : public ProposalTest {
 protected:
  // args is taken by value, so the caller's object stays as it was and several cases can start
  // from the same valid ids.
  Json with(Json args, const std::string& key, Json value) {
    args[key] = std::move(value);
    return args;
  }
  // %B prints the whole message, subject and body, so callers match its beginning rather than the
  // full text.
  std::string head_message() { return git_ok({"log", "-1", "--format=%B"}); }
};

TEST_F(Operations, RequestsForAnotherGenerationOrProposalAreRefused) {
  Proposal p = turn({{"intro.tex", "Changed.\n"}});
  const Json current = ids(p);
  Json previous = current;
  // One below the current generation is still a well-formed number, so this request gets past the
  // argument checks and is refused as stale.
  previous["generation"] = p.generation - 1;
  struct Case {
    std::string name;
    std::string operation;
    Json args;
    std::string error;
  };
  // Each row spoils one thing in an otherwise usable request, so the error tells which check
  // answered. A float is refused even when its value is whole, and a negative number counts as
  // missing rather than stale. The id in braces is refused for its spelling, whereas the
  // well-formed unknown id gets as far as the file system and returns its message.
  const Case cases[] = {
      {"the previous turn's generation", "proposal_apply", previous, std::string(kStaleRequest)},
      {"a generation as a float", "proposal_apply", with(current, "generation", 2.0), "Missing generation"},
      {"a negative generation", "proposal_discard", with(current, "generation", -1), "Missing generation"},
      {"no generation", "proposal_read", Json{{"proposalId", p.id}}, "Missing generation"},
      {"no proposal id", "proposal_repair", Json{{"generation", 1}}, "Missing proposalId"},
      {"an id in another spelling", "proposal_apply", with(current, "proposalId", "{" + p.id + "}"),
       std::string(kInvalidProposalId)},
      {"an unknown proposal", "proposal_apply",
       with(current, "proposalId", "0b3f4f38-8a0e-4c55-9a52-54a1a0c3b111"), "No such file or directory"},
      {"a read without path", "proposal_read", current, "Missing path"},
      {"an operation nobody knows", "proposal_frobnicate", current, std::string(kUnknownOperation)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error(c.operation, c.args), c.error);
  }
  // Nothing was merged or applied.
  EXPECT_EQ(read("intro.tex"), kIntro);
  // A refusal must leave the generation alone too, or the ids the page already holds would stop
  // working after one bad request.
  EXPECT_EQ(reload(p).state, "ready");
  EXPECT_EQ(reload(p).generation, p.generation);

  // Another project's request for this proposal is stale too.
  sandbox.make_dir("other");
  auto other = projects::project_register(*backend, sandbox.path("other"));
  // The request is built by hand because it has to name a projectId other than the fixture's; the
  // proposal id and generation in it are the valid ones.
  Json request{{"projectId", other->id}, {"operation", "proposal_apply"}, {"args", current}};
  EXPECT_EQ(command("project_service", request).error, kStaleRequest);

  // A running proposal is merged, then refused.
  Proposal running = begin("chat-2");
  EXPECT_EQ(error("proposal_apply", ids(running)), kNotReady);
}

TEST_F(Operations, ACleanApplicationBecomesOneCommit) {
  Proposal p = begin("chat-1", "Tidy the introduction");
  agent_write(p, "intro.tex", "Intro line one.\nIntro line two, tidied.\nIntro line three.\n");
  agent_write(p, "figures/plot.csv", "x,y\n1,2\n");
  // main.tex is deleted and then written again with its starting text. The list below counts two
  // changes, so a file that ends the turn as it began is not a change.
  agent_delete(p, "main.tex");
  agent_write(p, "main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{intro}\n\\end{document}\n");
  // The returned proposal replaces p because the ids sent below must describe the finished turn.
  p = finish_turn(p);

  const OrderedJson listed = ok("proposal_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "ready");
  EXPECT_EQ(listed[0]["changes"].size(), 2u);
  // Changes come in path order, which puts figures/plot.csv before intro.tex although it was
  // written second.
  EXPECT_EQ(listed[0]["changes"][0]["path"], "figures/plot.csv");
  EXPECT_EQ(listed[0]["workspaceId"], p.id);

  // Events from the turn are dropped here, so the counts of one further down belong to the apply.
  clear_events();
  // Comparing the dumped text also fixes the order of the members. A null historyWarning means the
  // files were applied and the commit was recorded without trouble.
  EXPECT_EQ(ok("proposal_apply", ids(p)).dump(), R"({"conflicts":[],"historyWarning":null})");
  EXPECT_EQ(read("intro.tex"), "Intro line one.\nIntro line two, tidied.\nIntro line three.\n");
  EXPECT_EQ(read("figures/plot.csv"), "x,y\n1,2\n");
  EXPECT_EQ(reload(p).state, "applied");
  EXPECT_EQ(ok("proposal_list"), OrderedJson::array());

  // One commit, named by the proposal, with the subject of the chat's first prompt.
  EXPECT_EQ(commits_with_trailer(p.id), 1);
  EXPECT_THAT(head_message(), ::testing::StartsWith("docs(agent): Tidy the introduction\n\n"));
  // The committed blob is compared with the file on disk, so a commit made before the files were
  // written would fail here.
  EXPECT_EQ(show("HEAD:intro.tex"), read("intro.tex"));
  expect_clean_repository();

  // The page hears of the history and of the review; the journal and the
  // workspace are gone; the project is free again.
  auto histories = events_named("project-history");
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(lumora::testing::history_warning(histories[0]), std::nullopt);
  EXPECT_EQ(events_named("project-review").size(), 1u);
  EXPECT_FALSE(fs::exists(proposal_folder(p) / "application.json"));
  EXPECT_FALSE(fs::exists(proposal_folder(p) / "files"));
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
}

TEST_F(Operations, AUserEditMadeDuringTheTurnSurvivesTheMerge) {
  // The proposal has to begin before the user's edit. An edit made earlier would already be in the
  // base, and there would be nothing to merge.
  Proposal p = begin();
  // The user edits the document with another program while the agent works.
  write("intro.tex", "Intro line one, by the user.\nIntro line two.\nIntro line three.\n");
  // The agent's workspace has no notes.tex. Its absence there must not be taken for a deletion
  // when the proposal is applied.
  write("notes.tex", "the user's notes\n");
  agent_write(p, "intro.tex", "Intro line one.\nIntro line two.\nIntro line three, by the agent.\n");
  p = finish_turn(p);
  EXPECT_EQ(ok("proposal_apply", ids(p))["conflicts"], OrderedJson::array());
  // Against the base, the user changed line one and the agent line three, with line two untouched
  // between them, so both edits are kept.
  EXPECT_EQ(read("intro.tex"), "Intro line one, by the user.\nIntro line two.\nIntro line three, by the agent.\n");
  EXPECT_EQ(read("notes.tex"), "the user's notes\n");
}

TEST_F(Operations, ConflictsLeaveTheDocumentAloneThenARepairCarriesThem) {
  // The length is given because the data contains zero bytes: built from the literal alone, the
  // string would end after eight bytes instead of twelve.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\x01\xff", 12);
  Proposal p = begin();
  write("intro.tex", "Intro line one.\nThe user's line two.\nIntro line three.\n");
  agent_write(p, "intro.tex", "Intro line one.\nThe agent's line two.\nIntro line three.\n");
  agent_write(p, "logo.png", png);
  agent_delete(p, "main.tex");
  p = finish_turn(p);
  // This is taken after the user's edit and before the apply, so it holds the user's line two,
  // main.tex and no logo.png.
  const FileMap before_apply = testing::document(root);

  clear_events();
  EXPECT_EQ(ok("proposal_apply", ids(p)).dump(), R"({"conflicts":["intro.tex"]})");
  // One conflict holds back the whole proposal: the new logo.png and the deletion of main.tex
  // would merge cleanly, yet neither reaches the project.
  EXPECT_EQ(testing::document(root), before_apply);
  EXPECT_EQ(reload(p).state, "conflicts");
  EXPECT_EQ(reload(p).conflicts, std::vector<std::string>{"intro.tex"});
  EXPECT_TRUE(events_named("project-review").empty());
  EXPECT_EQ(ok("proposal_list")[0]["conflicts"], OrderedJson::array({"intro.tex"}));

  // The ids are read again because the apply changed the stored proposal, while p is still the
  // copy from the end of the turn.
  const OrderedJson repaired = ok("proposal_repair", ids(reload(p)));
  const std::string child_id = repaired["proposalId"];
  const std::string prompt = repaired["prompt"];
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
  // The prompt is a fixed text followed by compact JSON. JSON has to be valid UTF-8, so the bytes
  // 0x89 and 0xff of the image each turn into U+FFFD, and control bytes are escaped. The image
  // therefore cannot be rebuilt from the prompt, which is why the full files are checked in the
  // workspace below.
  EXPECT_EQ(prompt, std::string(kRepairPrompt) +
                        R"({"conflicts":["intro.tex"],"deletedFiles":["main.tex"],"intendedChanges":{"intro.tex":"Intro line one.\nThe agent's line two.\nIntro line three.\n","logo.png":")" +
                        replacement + R"(PNG\r\n\u001a\n\u0000\u0000\u0001)" + replacement + R"("}})");
  // While its repair is live the parent is neither in conflict nor settled. Discarding the repair
  // sends it back to conflicts, and applying the repair makes it superseded.
  EXPECT_EQ(reload(p).state, "original");

  Proposal child = *load(*backend, child_id);
  // A repair starts out ready, so it can be applied as it stands, without another agent turn.
  EXPECT_EQ(child.state, "ready");
  EXPECT_EQ(child.parent, p.id);
  // Sharing the chat is what lets the next begin for that chat find this repair.
  EXPECT_EQ(child.chat_id, p.chat_id);
  EXPECT_EQ(child.commit_subject, p.commit_subject);
  const fs::path workspace = proposal_folder(child) / "files";
  // Cleanly merged changes are in place; the conflicting file is main's.
  EXPECT_EQ(read_file(workspace / "logo.png"), png);
  EXPECT_FALSE(fs::exists(workspace / "main.tex"));
  EXPECT_EQ(read_file(workspace / "intro.tex"), "Intro line one.\nThe user's line two.\nIntro line three.\n");
  // Both sides in full, binary files included.
  const fs::path intent = workspace / ".dazazuridur/repair-intent";
  // before holds the text the agent started from, not the user's edited version, so comparing
  // before with after gives the agent's intent alone.
  EXPECT_EQ(read_file(intent / "before/intro.tex"), kIntro);
  EXPECT_TRUE(fs::exists(intent / "before/main.tex"));
  EXPECT_EQ(read_file(intent / "after/logo.png"), png);
  // A deletion shows as a file present in before and absent from after.
  EXPECT_FALSE(fs::exists(intent / "after/main.tex"));

  // The next turn of the chat runs in the repair; applying it supersedes the parent.
  Proposal repairing = begin();
  EXPECT_EQ(repairing.id, child.id);
  EXPECT_EQ(repairing.state, "repairing");
  agent_write(repairing, "intro.tex", "Intro line one.\nThe user's line two, and the agent's.\nIntro line three.\n");
  repairing = finish_turn(repairing);
  // The project has not changed since the repair was made from it, so the rewritten line two meets
  // no competing edit.
  EXPECT_EQ(ok("proposal_apply", ids(repairing))["conflicts"], OrderedJson::array());
  EXPECT_EQ(read("intro.tex"), "Intro line one.\nThe user's line two, and the agent's.\nIntro line three.\n");
  EXPECT_EQ(read_file(root / "logo.png"), png);
  EXPECT_EQ(reload(repairing).state, "applied");
  EXPECT_EQ(reload(p).state, "superseded");
  EXPECT_FALSE(fs::exists(proposal_folder(p) / "files"));
  EXPECT_FALSE(fs::exists(workspace));
  // The commit carries the repair's id. The parent must have none, or one change would appear in
  // the history twice.
  EXPECT_EQ(commits_with_trailer(child.id), 1);
  EXPECT_EQ(commits_with_trailer(p.id), 0);
}

TEST_F(Operations, AUserEditTheApplyReplacesIsAVersionFirst) {
  // A clean application over untouched files records no extra version.
  Proposal plain = turn({{"intro.tex", "Intro, by the agent.\n"}});
  ok("proposal_apply", ids(plain));
  EXPECT_THAT(log_messages(), ::testing::Not(::testing::Contains(::testing::HasSubstr(std::string(history::kApplyCheckpointMessage)))));

  // The user's line conflicts; the repair drops it; the kept result replaces it.
  Proposal p = begin();
  const std::string users = "Intro, by the agent.\nThe user's own line.\n";
  write("intro.tex", users);
  // The agent rewrites the line directly above the one the user added, so the two edits touch and
  // cannot be merged.
  agent_write(p, "intro.tex", "Intro, rewritten by the agent.\n");
  p = finish_turn(p);
  ASSERT_EQ(ok("proposal_apply", ids(p))["conflicts"], OrderedJson::array({"intro.tex"}));
  Proposal child = *load(*backend, std::string(ok("proposal_repair", ids(reload(p)))["proposalId"]));
  Proposal repairing = begin();
  ASSERT_EQ(repairing.id, child.id);
  // The agent deliberately leaves out the user's line. Applying this result would lose that line
  // from the project, so it has to be in the history first.
  agent_write(repairing, "intro.tex", "Intro, rewritten by the agent.\n");
  repairing = finish_turn(repairing);
  ASSERT_EQ(ok("proposal_apply", ids(repairing))["conflicts"], OrderedJson::array());
  EXPECT_EQ(read("intro.tex"), "Intro, rewritten by the agent.\n");

  // The version just below the agent's holds the user's line.
  const std::vector<std::string> messages = log_messages();
  ASSERT_GE(messages.size(), 2u);
  // Messages run from newest to oldest: index 0 is the agent's commit and index 1 the checkpoint.
  // The size check above keeps the index in range.
  EXPECT_THAT(messages[1], ::testing::StartsWith(std::string(history::kApplyCheckpointMessage)));
  EXPECT_EQ(show("HEAD~1:intro.tex"), users);
  EXPECT_EQ(commits_with_trailer(child.id), 1);
  expect_clean_repository();
}

TEST_F(Operations, ConflictsAreSettledFileByFile) {
  Proposal p = begin();
  write("intro.tex", "the user's intro\n");
  write("main.tex", "the user's main\n");
  write("notes.tex", "the user's notes\n");
  agent_write(p, "intro.tex", "the agent's intro\n");
  agent_write(p, "main.tex", "the agent's main\n");
  // notes.tex is not in the base, so both sides add it with different text. That is a conflict
  // just like the two edited files.
  agent_write(p, "notes.tex", "the agent's notes\n");
  // No one else touches added.tex. It merges cleanly and shows below that clean changes also wait
  // for the last conflict.
  agent_write(p, "added.tex", "added\n");
  p = finish_turn(p);

  // The user's side of a conflict is readable beside the two others.
  Json read_args = ids(p);
  read_args["path"] = "intro.tex";
  read_args["side"] = "main";
  EXPECT_EQ(ok("proposal_read", read_args)["bytes"], byte_array("the user's intro\n"));

  Json args = ids(p);
  // Two of the three conflicts are answered, so the reply names the remaining one. The answered
  // files are not written yet either, as the unchanged document shows.
  args["resolutions"] = Json{{"intro.tex", "mine"}, {"main.tex", "agent"}};
  const FileMap before = testing::document(root);
  EXPECT_EQ(ok("proposal_apply", args).dump(), R"({"conflicts":["notes.tex"]})");
  EXPECT_EQ(testing::document(root), before);

  args = ids(reload(p));
  // With the last file answered nothing is open, and everything is written in one apply: "mine"
  // keeps the project's text, "agent" takes the proposal's.
  args["resolutions"] = Json{{"intro.tex", "mine"}, {"main.tex", "agent"}, {"notes.tex", "agent"}};
  EXPECT_EQ(ok("proposal_apply", args)["conflicts"], OrderedJson::array());
  EXPECT_EQ(read("intro.tex"), "the user's intro\n");
  EXPECT_EQ(read("main.tex"), "the agent's main\n");
  EXPECT_EQ(read("notes.tex"), "the agent's notes\n");
  EXPECT_EQ(read("added.tex"), "added\n");
  EXPECT_EQ(reload(p).state, "applied");

  // The first value is not an object, and the second is an object with an unknown choice. Both get
  // the same error as a malformed argument.
  for (const Json& bad : {Json("mine"), Json{{"intro.tex", "theirs"}}}) {
    Proposal q = begin("chat-2");
    agent_write(q, "other.tex", "x\n");
    q = finish_turn(q);
    Json wrong = ids(q);
    wrong["resolutions"] = bad;
    EXPECT_EQ(error("proposal_apply", wrong), "Missing resolutions") << bad.dump();
    // The discard ends the round, and it also shows that the refused request left q in a state
    // that can still be given up.
    ok("proposal_discard", ids(q));
  }
}

TEST_F(Operations, DiscardingARepairNeverRevivesASettledParent) {
  Proposal p = begin();
  write("intro.tex", "user\n");
  agent_write(p, "intro.tex", "agent\n");
  p = finish_turn(p);
  ok("proposal_apply", ids(p));
  const std::string child_id = ok("proposal_repair", ids(reload(p)))["proposalId"];
  Proposal child = *load(*backend, child_id);

  // Discarding the repair sends its parent back to review.
  EXPECT_EQ(ok("proposal_discard", ids(child)), OrderedJson(nullptr));
  EXPECT_EQ(reload(child).state, "discarded");
  EXPECT_EQ(reload(p).state, "conflicts");
  EXPECT_FALSE(fs::exists(proposal_folder(child) / "files"));

  // A second repair, applied: discarding it afterwards leaves its parent superseded.
  const std::string second_id = ok("proposal_repair", ids(reload(p)))["proposalId"];
  Proposal second = *load(*backend, second_id);
  // The repair is applied without an agent turn. Its intro.tex is the user's text, so there is no
  // conflict left.
  ok("proposal_apply", ids(second));
  ASSERT_EQ(reload(p).state, "superseded");
  // Discarding a proposal that is already applied succeeds. The parent must stay superseded,
  // because returning it to review would offer changes that a later proposal has already settled.
  EXPECT_EQ(ok("proposal_discard", ids(reload(second))), OrderedJson(nullptr));
  EXPECT_EQ(reload(p).state, "superseded");
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());

  // A running proposal cannot be discarded.
  Proposal running = begin("chat-2");
  EXPECT_EQ(error("proposal_discard", ids(running)), kBusyOrChanged);
}

TEST_F(Operations, ReadingEitherSide) {
  Proposal p = turn({{"added.tex", "new\n"}});
  Json args = ids(p);
  args["path"] = "added.tex";
  args["side"] = "base";
  const OrderedJson base = ok("proposal_read", args);
  // Null bytes mean the file does not exist on that side, which differs from an empty file. The
  // list of files still comes back, so the page can show the base without the added path.
  EXPECT_EQ(base["bytes"], OrderedJson(nullptr));
  EXPECT_EQ(base["files"], OrderedJson::array({".gitignore", "intro.tex", "main.tex"}));
  args["side"] = 7;  // anything but "base" is the proposal's side
  const OrderedJson result = ok("proposal_read", args);
  EXPECT_EQ(result["bytes"], byte_array("new\n"));
  EXPECT_EQ(result["files"], OrderedJson::array({".gitignore", "added.tex", "intro.tex", "main.tex"}));
  // The nine characters are the opening brace, the quoted name and the colon, so this checks that
  // bytes is the first member.
  EXPECT_EQ(result.dump().substr(0, 9), R"({"bytes":)");
  EXPECT_EQ(result["proposalId"], p.id);
  EXPECT_EQ(result["workspaceId"], p.id);
  EXPECT_EQ(result["projectId"], project_id);
}

TEST_F(Operations, ALiveProposalLocksTheProjectAgainstDirectChanges) {
  Proposal p = turn({{"intro.tex", "agent\n"}});
  sandbox.make_dir("elsewhere");
  const std::string locked(projects::kProjectLocked);
  // command sends its arguments as given, so the projectId has to be added here; the copy is
  // returned.
  auto project = [&](Json args) {
    args["projectId"] = project_id;
    return args;
  };
  // The arguments are complete, so the refusal can be put down to the lock and not to a missing
  // member.
  const std::vector<std::pair<std::string, Json>> commands = {
      {"project_write", project({{"path", "intro.tex"}, {"bytesBase64", "aA=="}, {"expectedRevision", nullptr}})},
      {"project_mutate", project({{"path", "intro.tex"}, {"action", "delete"}})},
      {"project_relocate", project({{"root", sandbox.path("elsewhere").native()}})},
      {"project_rename", project({{"name", "renamed"}})},
  };
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    auto answer = command(name, args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, locked);
  }
  EXPECT_EQ(error("history_snapshot", {{"message", "m"}}), locked);
  EXPECT_EQ(error("history_restore", {{"snapshotId", "HEAD"}}), locked);
  EXPECT_EQ(read("intro.tex"), kIntro);

  // A legacy review file holds the project as well.
  ok("proposal_discard", ids(p));
  // After the discard a change of the same kind goes through, which shows that the earlier
  // refusals came from the live proposal.
  EXPECT_TRUE(command("project_mutate", project({{"path", "x"}, {"action", "mkdir"}})).ok);
  // An empty object is enough to hold the project: the file says nothing about an active review,
  // yet the next change is refused. Once the file is removed, changes work again without a
  // restart.
  sandbox.write_file("data/review-" + project_id + ".json", "{}");
  EXPECT_EQ(command("project_mutate", project({{"path", "y"}, {"action", "mkdir"}})).error, locked);
  fs::remove(sandbox.path("data/review-" + project_id + ".json"));
  EXPECT_TRUE(command("project_rename", project({{"name", "renamed"}})).ok);
}

TEST_F(Operations, AnApplicationThatCannotCompleteCanBeGivenUp) {
  Proposal p = turn({{"intro.tex", "agent\n"}});
  // A journal that cannot be replayed (damaged), as a crash could leave it.
  p.state = "applying";
  // Saving the state by hand imitates a process that stopped in the middle of an apply. Recovery
  // needs both this state and the journal written next.
  ASSERT_TRUE(save(*backend, p).ok());
  sandbox.write_file("data/proposals/" + p.id + "/application.json", "{\"proposal\":");
  // The recovery call itself succeeds. The failure is stored on the proposal and repeated as the
  // warning of the project's history.
  ok("proposal_recover");
  Proposal stuck = reload(p);
  ASSERT_TRUE(stuck.error.has_value());
  // The state must stay applying: some files may already have been written, so the project cannot
  // be released on its own.
  EXPECT_EQ(stuck.state, "applying");
  EXPECT_EQ(*history::state(root)->warning, *stuck.error);

  // Without the user's confirmation the project stays locked.
  EXPECT_EQ(error("proposal_discard", ids(stuck)), kBusyOrChanged);
  EXPECT_FALSE(projects::check_unlocked(*backend, project_id).ok());
  EXPECT_EQ(ok("proposal_discard", with(ids(stuck), "abandon", true)), OrderedJson(nullptr));
  EXPECT_EQ(reload(p).state, "discarded");
  EXPECT_TRUE(projects::check_unlocked(*backend, project_id).ok());
  // The journal is kept byte for byte under another name. Recovery no longer finds
  // application.json, and its content can still be looked at.
  EXPECT_EQ(read_file(proposal_folder(p) / "application-abandoned.json"), "{\"proposal\":");
  EXPECT_FALSE(fs::exists(proposal_folder(p) / "application.json"));
  EXPECT_EQ(read("intro.tex"), kIntro);

  // Nothing of it comes back on the next start.
  restart();
  EXPECT_EQ(reload(p).state, "discarded");
  // "abandon" is only for an application that is stuck.
  Proposal ready = turn({{"intro.tex", "again\n"}}, "chat-2");
  // A ready proposal is discarded in the ordinary way, and the extra flag does not get in its way.
  EXPECT_EQ(ok("proposal_discard", with(ids(ready), "abandon", true)), OrderedJson(nullptr));
}

TEST_F(Operations, AgentWrittenTexCompilesWithoutShellEscape) {
  // \write18 is TeX's way to run a shell command, and \immediate makes it run at once instead of
  // when the page is shipped out. The rest is a valid document, so the compile can succeed with
  // the command refused.
  Proposal p = turn({{"main.tex",
                      "\\documentclass{article}\n\\immediate\\write18{touch pwned-by-agent}\n"
                      "\\begin{document}\nHi\n\\end{document}\n"}});
  ok("proposal_apply", ids(p));
  // A TeX Live configured to allow every command (texmf.cnf's shell_escape,
  // which this variable overrides): only the compile's own flag stops it.
  lumora::testing::ScopedEnv everything_allowed("shell_escape", "t");
  auto compiled = service("compile_latex", {{"mainFile", "main.tex"}});
  // The compile has to succeed, or the missing file below would prove nothing.
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  // The whole sandbox is searched, because the command would create its file in whatever directory
  // the compile runs in.
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.root()))
    EXPECT_NE(entry.path().filename(), "pwned-by-agent") << entry.path();
}

}  // namespace
}  // namespace lumora::proposals
