// Hostile layouts against a chat turn and an apply, through the commands
// the page sends and the fake agent playing the turns: links out of the
// folder, named pipes, devices and a huge sparse file, put in the project
// or left by the agent in its workspace. Whatever the layout, no byte
// outside the project changes, every call answers within seconds, and
// nothing stays locked.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/projects/files.h"
#include "core/projects/snapshot.h"
#include "tests/core/agent/agent_fixture.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPrompt = 10s;  // every call answers well within this

// Every entry under `folder` with what it holds: a file's bytes, a link's
// target, or its kind.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(folder).native();
    if (it->is_symlink())
      out[key] = "link to " + fs::read_symlink(it->path()).native();
    else if (it->is_regular_file())
      out[key] = read_file(it->path());
    else
      out[key] = it->is_directory() ? "folder" : "special";
  }
  return out;
}

enum class Place { project, workspace };

struct Layout {
  std::string name;
  Place place;
  std::string entry;  // project-relative
  // Makes the entry at the absolute path (the project's), for project cases.
  std::function<bool(const fs::path& at, const fs::path& outside)> make;
  // The fake agent's action, for workspace cases.
  Json action;
  // The refusal, without the path it names.
  std::string refusal;
  bool names_path = true;
};

bool make_device(const fs::path& at) {
  // The same device as /dev/null; a container may forbid making one.
  return ::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
}

std::vector<Layout> layouts() {
  const std::string link(projects::kCannotIsolateSymlink);
  const std::string special(projects::kUnsupportedWorkspaceInput);
  const std::string too_large = projects::file_too_large("data.bin", std::uint64_t(100) << 30);
  return {
      {"a link to a file outside", Place::project, "linked.tex",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "secret.tex", at);
         return true;
       },
       nullptr, link},
      {"a link to a folder outside", Place::project, "shared",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside / "dir", at);
         return true;
       },
       nullptr, link},
      {"a named pipe", Place::project, "pipe.tex",
       [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0644) == 0; }, nullptr, special},
      {"a link to a device", Place::project, "zero.bin",
       [](const fs::path& at, const fs::path&) {
         fs::create_symlink("/dev/zero", at);
         return true;
       },
       nullptr, link},
      {"a device", Place::project, "device", [](const fs::path& at, const fs::path&) { return make_device(at); },
       nullptr, special},
      {"the agent's link to a file outside", Place::workspace, "linked.tex", nullptr,
       {{"makeLink", {{"path", "linked.tex"}, {"target", "OUTSIDE/secret.tex"}}}}, link},
      {"the agent's link to a folder outside", Place::workspace, "shared", nullptr,
       {{"makeLink", {{"path", "shared"}, {"target", "OUTSIDE/dir"}}}}, link},
      {"the agent's named pipe", Place::workspace, "pipe.tex", nullptr, {{"makeFifo", {{"path", "pipe.tex"}}}},
       special},
      {"the agent's link to a device", Place::workspace, "zero.bin", nullptr,
       {{"makeLink", {{"path", "zero.bin"}, {"target", "/dev/zero"}}}}, link},
      {"the agent's huge sparse file", Place::workspace, "data.bin", nullptr,
       {{"truncate", {{"path", "data.bin"}, {"size", std::uint64_t(100) << 30}}}}, too_large, false},
  };
}

// The target of the agent's links: the outside folder.
Json outside_in(Json action, const fs::path& outside) {
  if (action.contains("makeLink")) {
    std::string target = action["makeLink"]["target"];
    if (target.starts_with("OUTSIDE")) target = outside.native() + target.substr(7);
    action["makeLink"]["target"] = target;
  }
  return action;
}

// A turn that writes `actions` (and a change of the document) in its
// workspace, then completes.
Json turn_script(const Json& extra) {
  Json actions = Json::array({{{"default", true}},
                              {{"writeFile", {{"path", "main.tex"}, {"text", "\\documentclass{article}\n% tidied\n"}}}}});
  if (!extra.is_null()) actions.push_back(extra);
  actions.push_back({{"send", {{"method", "turn/completed"},
                               {"params", {{"threadId", "$threadId"}, {"turn", {{"id", "$turnId"}, {"status", "completed"}}}}}}}});
  return {{"on", Json::array({{{"method", "turn/start"}, {"actions", std::move(actions)}}})}};
}

class HostileLayout : public ::testing::TestWithParam<Layout> {
 protected:
  AgentHarness h;
  std::string project = h.register_project();
  fs::path root = fs::canonical(h.t.sandbox.path("projects/paper"));
  fs::path outside = h.t.sandbox.make_dir("outside");

  HostileLayout() {
    h.t.sandbox.write_file("projects/paper/main.tex", "\\documentclass{article}\n");
    h.t.sandbox.write_file("outside/secret.tex", "someone else's secret\n");
    h.t.sandbox.write_file("outside/dir/notes.tex", "someone else's notes\n");
  }

  // A command, which must answer within kPrompt.
  dispatch::Answer timed(const std::string& name, Json args) {
    const auto started = std::chrono::steady_clock::now();
    dispatch::Answer answer = h.t.invoke(name, std::move(args));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPrompt) << name;
    return answer;
  }
  dispatch::Answer service(const std::string& operation, Json args = Json::object()) {
    return timed("project_service", {{"projectId", project}, {"operation", operation}, {"args", std::move(args)}});
  }
  Json send() { return {{"projectId", project}, {"prompt", "Tidy"}, {"chatId", "chat-1"}}; }
  OrderedJson only_proposal() {
    const dispatch::Answer listed = service("proposal_list");
    EXPECT_TRUE(listed.ok) << listed.error.dump();
    EXPECT_EQ(listed.value.size(), 1u) << listed.value.dump();
    return listed.ok && listed.value.size() == 1 ? listed.value[0] : OrderedJson(nullptr);
  }
  // The chat's proposal once its turn ended.
  OrderedJson settled_proposal() {
    OrderedJson proposal;
    EXPECT_TRUE(eventually([&] {
      const dispatch::Answer listed = h.t.invoke("project_service", {{"projectId", project}, {"operation", "proposal_list"}, {"args", Json::object()}});
      if (!listed.ok || listed.value.size() != 1) return false;
      proposal = listed.value[0];
      return proposal["state"] != "running";
    }));
    return proposal;
  }
  static Json ids(const OrderedJson& proposal) {
    return {{"proposalId", proposal["id"]}, {"generation", proposal["generation"]}};
  }
  bool unlocked() {
    return timed("project_write", {{"projectId", project}, {"path", "notes.tex"}, {"bytesBase64", "bm90ZXMK"}}).ok;
  }
};

TEST_P(HostileLayout, NothingOutsideMovesAndNothingHangsOrLocks) {
  const Layout& layout = GetParam();
  const auto before = contents_of(outside);
  const std::string refusal =
      layout.refusal + (layout.names_path ? (layout.place == Place::project ? root / layout.entry : fs::path()).native() : "");

  if (layout.place == Place::project) {
    if (!layout.make(root / layout.entry, outside)) GTEST_SKIP() << "cannot make " << layout.name << " here";
    // A chat turn: refused before anything is made.
    h.use_fake(turn_script(nullptr));
    const dispatch::Answer started = timed("codex_send", send());
    ASSERT_FALSE(started.ok) << started.value.dump();
    EXPECT_EQ(started.error, refusal);
    EXPECT_EQ(service("proposal_list").value, OrderedJson::array());

    // An apply: the entry appears while the turn runs.
    fs::remove(root / layout.entry);
    ASSERT_TRUE(timed("codex_send", send()).ok);
    const OrderedJson ready = settled_proposal();
    ASSERT_EQ(ready["state"], "ready") << ready.dump();
    ASSERT_TRUE(layout.make(root / layout.entry, outside));
    const dispatch::Answer applied = service("proposal_apply", ids(ready));
    ASSERT_FALSE(applied.ok) << applied.value.dump();
    EXPECT_EQ(applied.error, refusal);
    EXPECT_EQ(read_file(root / "main.tex"), "\\documentclass{article}\n");

    // Gone again, the application goes through.
    fs::remove(root / layout.entry);
    const dispatch::Answer again = service("proposal_apply", ids(only_proposal()));
    EXPECT_TRUE(again.ok) << again.error.dump();
    EXPECT_EQ(read_file(root / "main.tex"), "\\documentclass{article}\n% tidied\n");
  } else {
    // A chat turn whose agent leaves the entry in its workspace.
    h.use_fake(turn_script(outside_in(layout.action, outside)));
    ASSERT_TRUE(timed("codex_send", send()).ok);
    const OrderedJson invalid = settled_proposal();
    EXPECT_EQ(invalid["state"], "invalid") << invalid.dump();
    const std::string error = invalid["error"].is_string() ? invalid["error"].get<std::string>() : "";
    if (layout.names_path) {
      EXPECT_THAT(error, ::testing::StartsWith(layout.refusal));
      EXPECT_THAT(error, ::testing::EndsWith("/" + invalid["id"].get<std::string>() + "/files/" + layout.entry));
    } else {
      EXPECT_EQ(error, layout.refusal);
    }
    // An apply is refused, the proposal can be discarded.
    const dispatch::Answer applied = service("proposal_apply", ids(invalid));
    ASSERT_FALSE(applied.ok);
    EXPECT_EQ(applied.error, "Proposal is not ready for review");
    EXPECT_TRUE(service("proposal_discard", ids(invalid)).ok);
    EXPECT_EQ(read_file(root / "main.tex"), "\\documentclass{article}\n");
  }

  EXPECT_TRUE(unlocked());
  EXPECT_EQ(contents_of(outside), before) << "a byte outside the project changed";
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostileLayout, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& tested) {
                           std::string name = tested.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace lumora::testing
