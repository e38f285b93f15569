// Chat sessions: the file, the list per project, and the thread actions.
#include "core/agent/sessions.h"

#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/projects/registry.h"
#include "core/base/files.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// Gives one entry with the three members that a session needs; an entry that lacks one makes the
// file unreadable, as the malformed cases show.
Json session(const std::string& project, const std::string& id, const std::string& title) {
  return {{"projectId", project}, {"id", id}, {"title", title}};
}

// Keeps the order of the list, because the tests compare the order as well as the ids.
std::vector<std::string> ids(const OrderedJson& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry["id"].get<std::string>());
  return out;
}

fs::path sessions_file(AgentHarness& h) { return h.t.sandbox.path("data/sessions.json"); }

TEST(AgentSessions, ListsAProjectsChatsNewestFirst) {
  AgentHarness h;
  const std::string a = h.register_project("a");
  const std::string b = h.register_project("b");
  // A file that does not exist counts as no chats, not as an error.
  EXPECT_EQ(h.t.ok("codex_sessions", {{"projectId", a}}), OrderedJson::array());
  EXPECT_FALSE(fs::exists(sessions_file(h))) << "listing writes nothing";

  // New sessions stand at the end of the file, so newest first means its reverse. The entries of b
  // lie in between and have to drop out without disturbing that order: s1, s2, s3 gives s3, s2,
  // s1.
  h.write_sessions(Json::array({session(a, "s1", "one"), session(b, "x1", "other"), session(a, "s2", "two"),
                                session(b, "x2", "other"), session(a, "s3", "three")}));
  const OrderedJson list = h.t.ok("codex_sessions", {{"projectId", a}});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"s3", "s2", "s1"}));
  EXPECT_EQ(list[0].dump(), R"({"id":"s3","projectId":")" + a + R"(","title":"three"})");

  // A session in the file does not make its project known. The project is checked against the
  // registry, so this is an error and neither a list with s9 nor an empty one.
  h.write_sessions(Json::array({session("not-registered", "s9", "ghost")}));
  EXPECT_EQ(h.t.error("codex_sessions", {{"projectId", "not-registered"}}), projects::kUnknownProject);
}

TEST(AgentSessions, AMalformedFileIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;  // a part of the error text
  };
  // The entries name project "p", not the one registered below, and still cause an error: the file
  // is checked as a whole before sessions are picked by project. A repeated member is refused too,
  // where a lenient parser would keep one of the two values. For "[{" the error is at column 3,
  // just past the end of the text.
  const std::vector<Case> cases = {
      {"missing member", R"([{"projectId":"p","id":"s"}])", "missing field `title`"},
      {"repeated member", R"([{"projectId":"p","id":"s","id":"t","title":""}])", "duplicate field `id`"},
      {"member not text", R"([{"projectId":"p","id":5,"title":""}])", "invalid type for field `id`"},
      {"not a list", R"({"projectId":"p"})", "expected a list of sessions"},
      {"not JSON", "[{", "parse error at line 1, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness h;
    const std::string project = h.register_project();
    h.t.sandbox.write_file("data/sessions.json", c.content);
    EXPECT_NE(h.t.error("codex_sessions", {{"projectId", project}}).find(c.expected), std::string::npos);
    // Rename would write the file, so it has to fail before that. Otherwise a list that was read
    // badly would replace what the user still has.
    EXPECT_NE(h.t.error("codex_thread", {{"projectId", project}, {"threadId", "s"}, {"action", "rename"}}).find(c.expected),
              std::string::npos);
    EXPECT_EQ(read_file(sessions_file(h)), c.content);
  }
}

// Every chat command reads the file: a named pipe nobody writes to, a link
// to a device or a huge file in its place is refused at once, never waited
// on, and left as it is.
TEST(AgentSessions, APipeADeviceOrAHugeFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, kStateFileNotRegular},
      {"link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, kStateFileNotRegular},
      {"huge file",
       [](const fs::path& file) {
         // Growing the file with truncate takes it to one byte over the limit without writing all
         // that data. It still begins with "[]", so the size is the reason for the refusal.
         std::ofstream(file) << "[]";
         ASSERT_EQ(::truncate(file.c_str(), off_t(kMaxStateFileBytes) + 1), 0);
       },
       kStateFileTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness h;
    // With an agent to be found, codex_send has no other reason to fail than the file.
    h.use_fake();
    const std::string project = h.register_project();
    c.make(sessions_file(h));
    // A plain open of a pipe for reading waits until someone writes, and /dev/zero has no end, so
    // an ordinary read would hang here. The three commands share the ten seconds.
    const auto started = std::chrono::steady_clock::now();
    const std::string refused = std::string(c.refusal) + sessions_file(h).native();
    EXPECT_EQ(h.t.error("codex_sessions", {{"projectId", project}}), refused);
    EXPECT_EQ(h.t.error("codex_thread", {{"projectId", project}, {"threadId", "s"}, {"action", "rename"}}), refused);
    EXPECT_EQ(h.t.error("codex_send", {{"projectId", project}, {"prompt", "Hi"}, {"threadId", "s"}}), refused);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The link is tested first, because is_regular_file follows links. The pipe passes as not
    // regular, and the huge file by its unchanged size. A file rewritten by one of the commands
    // would be regular and small, and fail.
    EXPECT_TRUE(fs::is_symlink(sessions_file(h)) || !fs::is_regular_file(sessions_file(h)) ||
                fs::file_size(sessions_file(h)) == kMaxStateFileBytes + 1);
  }
}

TEST(AgentSessions, RenameNeedsNoAgentAndKeepsTheTitleAsGiven) {
  AgentHarness h;  // no agent can be found
  const std::string project = h.register_project();
  h.write_sessions(Json::array({session(project, "s1", "first"), session(project, "s2", "second")}));
  // Renames s1 and gives back the title that then stands in the file. A discarded value serves as
  // the sign to leave "title" out, which a null cannot do, since null is itself one of the cases.
  const auto rename = [&](Json title) {
    Json args = {{"projectId", project}, {"threadId", "s1"}, {"action", "rename"}};
    if (!title.is_discarded()) args["title"] = title;
    EXPECT_TRUE(h.t.ok("codex_thread", args).is_null());
    return Json::parse(read_file(sessions_file(h)))[0]["title"].get<std::string>();
  };
  // Spaces and an empty title are kept as given. Just a null or a missing title falls back to the
  // default.
  EXPECT_EQ(rename("  spaced  "), "  spaced  ");
  EXPECT_EQ(rename(""), "");
  EXPECT_EQ(rename(nullptr), agent::kDefaultTitle);
  EXPECT_EQ(rename(Json(Json::value_t::discarded)), agent::kDefaultTitle);
  // Fixes the exact form on disk: two spaces of indent, projectId before id before title, and no
  // newline at the end. The entry of s2 must come through the four renames unchanged.
  EXPECT_EQ(read_file(sessions_file(h)),
            "[\n  {\n    \"projectId\": \"" + project + "\",\n    \"id\": \"s1\",\n    \"title\": \"Chat\"\n  },\n  {\n"
            "    \"projectId\": \"" + project + "\",\n    \"id\": \"s2\",\n    \"title\": \"second\"\n  }\n]");

  const std::string before = read_file(sessions_file(h));
  // The thread exists, but under another project. Its id alone must not be enough to change it.
  EXPECT_EQ(h.t.error("codex_thread", {{"projectId", "other"}, {"threadId", "s1"}, {"action", "rename"}}),
            agent::kUnknownProjectSession);
  EXPECT_EQ(read_file(sessions_file(h)), before);
}

TEST(AgentSessions, ThreadActionsAskTheAgentAndEndTheSession) {
  AgentHarness h;
  h.use_fake();
  const std::string project = h.register_project("a");
  const std::string other = h.register_project("b");
  h.write_sessions(Json::array({session(project, "thr-1", "one"), session(project, "thr-2", "two"),
                                session(other, "thr-3", "three")}));
  const auto thread = [&](const std::string& id, const std::string& action) {
    return Json{{"projectId", project}, {"threadId", id}, {"action", action}};
  };

  EXPECT_EQ(h.t.error("codex_thread", thread("thr-3", "read")), agent::kUnknownProjectSession);
  EXPECT_EQ(h.starts(), 0) << "another project's thread starts no agent";

  // One read makes two requests: the thread itself, then its turns in ascending order, up to 50 at
  // a time.
  const OrderedJson read = h.t.ok("codex_thread", thread("thr-1", "read"));
  EXPECT_EQ(read["thread"]["id"], "thr-1");
  EXPECT_EQ(read["thread"]["turns"], OrderedJson::array());
  const auto lines = h.received();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], R"({"id":2,"method":"thread/read","params":{"threadId":"thr-1"}})");
  EXPECT_EQ(lines.back(),
            R"({"id":3,"method":"thread/turns/list","params":{"itemsView":"full","limit":50,"sortDirection":"asc","threadId":"thr-1"}})");

  // Action names are case-sensitive. The request ids show that nothing was sent for this one: the
  // read used 2 and 3, and the archive below gets 4.
  EXPECT_EQ(h.t.error("codex_thread", thread("thr-1", "Read")), agent::kUnknownThreadAction);

  EXPECT_TRUE(h.t.ok("codex_thread", thread("thr-1", "archive")).is_object());
  EXPECT_EQ(h.received().back(), R"({"id":4,"method":"thread/archive","params":{"threadId":"thr-1"}})");
  EXPECT_TRUE(h.t.ok("codex_thread", thread("thr-2", "delete")).is_object());
  EXPECT_EQ(h.received().back(), R"({"id":5,"method":"thread/delete","params":{"threadId":"thr-2"}})");
  // Archiving ends the session here just as deleting does, so both threads have left the list, and
  // a later read of thr-1 is refused as unknown.
  EXPECT_EQ(h.t.ok("codex_sessions", {{"projectId", project}}), OrderedJson::array());
  EXPECT_EQ(h.t.error("codex_thread", thread("thr-1", "read")), agent::kUnknownProjectSession);
  EXPECT_EQ(ids(h.t.ok("codex_sessions", {{"projectId", other}})), std::vector<std::string>{"thr-3"});
}

// A conversation comes back page by page, oldest turn first, with every
// item of each turn: the full-history read is deprecated.
TEST(AgentSessions, ReadingAThreadPagesThroughItsTurns) {
  AgentHarness h;
  const Json turn_a = {{"id", "turn-a"}, {"items", Json::array({{{"type", "userMessage"}, {"id", "u1"}}})}};
  const Json turn_b = {{"id", "turn-b"}, {"items", Json::array({{{"type", "agentMessage"}, {"id", "m1"}, {"text", "Hi"}}})}};
  const auto reply = [](Json result) { return Json::array({{{"reply", {{"result", std::move(result)}}}}}); };
  // thread/read answers with an empty list of turns, so the turns in the result can come from the
  // pages alone. "nth" gives the first and the second call for turns different answers, and the
  // null cursor in the second one ends the paging.
  h.use_fake({{"on", Json::array({{{"method", "thread/read"},
                                   {"actions", reply({{"thread", {{"id", "thr-1"}, {"name", "Notes"}, {"turns", Json::array()}}}})}},
                                  {{"method", "thread/turns/list"}, {"nth", 1},
                                   {"actions", reply({{"data", Json::array({turn_a})}, {"nextCursor", "page-2"}})}},
                                  {{"method", "thread/turns/list"}, {"nth", 2},
                                   {"actions", reply({{"data", Json::array({turn_b})}, {"nextCursor", nullptr}})}}})}});
  const std::string project = h.register_project();
  h.write_sessions(Json::array({session(project, "thr-1", "one")}));
  const OrderedJson read = h.t.ok("codex_thread", {{"projectId", project}, {"threadId", "thr-1"}, {"action", "read"}});
  EXPECT_EQ(read["thread"]["name"], "Notes");
  EXPECT_EQ(read["thread"]["turns"], OrderedJson(Json::array({turn_a, turn_b})));
  std::vector<Json> pages;
  for (const Json& message : h.received_messages())
    if (message.value("method", "") == "thread/turns/list") pages.push_back(message["params"]);
  ASSERT_EQ(pages.size(), 2u);
  // The first page is asked for without a cursor, and the second with the one that the first
  // answer gave. A third request would fail the count above.
  EXPECT_FALSE(pages[0].contains("cursor"));
  EXPECT_EQ(pages[1]["cursor"], "page-2");
}

TEST(AgentSessions, ALockedProjectKeepsItsThreadAndSendsNothing) {
  AgentHarness h;
  h.use_fake();
  const std::string project = h.register_project();
  h.write_sessions(Json::array({session(project, "thr-1", "one")}));
  agent::ProposalLinks links = agent::default_links();
  // This lock refuses whatever project it is asked about, so both actions have to stop on its
  // error.
  links.assert_unlocked = [](const Backend&, const std::string&) -> Status {
    return fail("Project is locked by an agent turn or pending review");
  };
  agent::set_links(h.t.backend, links);
  for (const char* action : {"delete", "archive"}) {
    EXPECT_EQ(h.t.error("codex_thread", {{"projectId", project}, {"threadId", "thr-1"}, {"action", action}}),
              "Project is locked by an agent turn or pending review");
  }
  // With position 0, rfind tests whether the method begins with "thread/". Other messages are
  // allowed, as is none at all when no agent was started.
  for (const Json& message : h.received_messages()) EXPECT_EQ(message.value("method", "").rfind("thread/", 0), std::string::npos);
  // The session must still be listed: removing it before the lock is checked would lose the chat
  // from the list although the agent still has the thread.
  EXPECT_EQ(ids(h.t.ok("codex_sessions", {{"projectId", project}})), std::vector<std::string>{"thr-1"});
}

TEST(AgentSessions, AnUnknownActionStartsTheAgentFirst) {
  AgentHarness h;  // nothing to find
  const std::string project = h.register_project();
  h.write_sessions(Json::array({session(project, "thr-1", "one")}));
  // The action is not checked until the agent has been started, so without an agent the error is
  // kNotFound. With one running, a wrong action gives kUnknownThreadAction instead.
  EXPECT_EQ(h.t.error("codex_thread", {{"projectId", project}, {"threadId", "thr-1"}, {"action", "bogus"}}), agent::kNotFound);
}

TEST(AgentSessions, ConcurrentWritersLoseNoUpdate) {
  AgentHarness h;
  const std::string project = h.register_project();
  constexpr int kEach = 20;
  Json initial = Json::array();
  for (int i = 0; i < kEach; ++i) initial.push_back(session(project, "old-" + std::to_string(i), "old"));
  h.write_sessions(initial);
  std::vector<std::future<void>> writers;
  // Twenty writers add a session while twenty others rename an old one, all in the same file.
  // Reading, changing and writing must be one step under a lock: a writer that saved a list read
  // earlier would drop a new session or undo a rename. The index is captured by value because the
  // loop moves on while the tasks run.
  for (int i = 0; i < kEach; ++i) {
    writers.push_back(std::async(std::launch::async, [&, i] {
      EXPECT_TRUE(agent::record_session(h.t.backend, {project, "new-" + std::to_string(i), "new"}).ok());
    }));
    writers.push_back(std::async(std::launch::async, [&, i] {
      h.t.ok("codex_thread", {{"projectId", project}, {"threadId", "old-" + std::to_string(i)}, {"action", "rename"}, {"title", "renamed"}});
    }));
  }
  // Waits for all the writers before the file is read, and passes on an exception that one of them
  // threw.
  for (auto& writer : writers) writer.get();
  auto list = agent::sessions(h.t.backend);
  ASSERT_TRUE(list.ok()) << list.error();
  // 20 old and 20 new sessions make 40. The titles are checked next, because a lost rename would
  // not change the count.
  ASSERT_EQ(list->size(), std::size_t(2 * kEach));
  for (const agent::Session& s : *list) EXPECT_EQ(s.title, s.id.rfind("old-", 0) == 0 ? "renamed" : "new") << s.id;
}

TEST(AgentSessions, RecordingKeepsTheFirstSessionOfAThread) {
  AgentHarness h;
  EXPECT_TRUE(agent::record_session(h.t.backend, {"p1", "thr-1", "first"}).ok());
  // The thread id alone decides what counts as the same session: a second record for thr-1
  // succeeds but changes nothing, even with another project and title.
  EXPECT_TRUE(agent::record_session(h.t.backend, {"p2", "thr-1", "second"}).ok());
  auto list = agent::sessions(h.t.backend);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].title, "first");
}

TEST(AgentSessions, ATitleIsTheFirstSeventyCodePoints) {
  std::string prompt;
  // Each round adds two code points in five bytes, so the prompt has 80 code points in 200 bytes.
  // The first 70 are 35 rounds, or 175 bytes; a cut after 70 bytes would leave just 14 rounds.
  for (int i = 0; i < 40; ++i) prompt += "a\xF0\x9F\x98\x80";  // 80 code points, emoji included
  const std::string title = agent::session_title(prompt);
  std::string expected;
  for (int i = 0; i < 35; ++i) expected += "a\xF0\x9F\x98\x80";
  EXPECT_EQ(title, expected);
  // A shorter prompt is kept whole, and its line break is not turned into a space.
  EXPECT_EQ(agent::session_title("short\nprompt"), "short\nprompt");
}

}  // namespace
}  // namespace lumora::testing
