// The project file commands as the desktop host runs them.
#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/projects/files.h"
#include "core/projects/paths.h"
#include "tests/support/project_fixture.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::read_file;

// File contents travel as base64 both ways.
Json encoded(std::string_view bytes) { return Json(base64_encode(bytes)); }

// One file is carried through the whole command set, and each call builds on the state left by the
// one before, so the calls cannot be reordered. Errors come last because they change nothing.
TEST(ProjectFileCommands, WriteReadMutateAndListThroughTheDispatcher) {
  ProjectFixture p;
  auto& t = p.t;
  // A null expectedRevision claims that the file does not exist yet. The write also creates the
  // missing chapters folder, and answers with the revision of the bytes just written, ready to be
  // passed to the next write.
  const auto rev = t.ok("project_write", {{"projectId", p.id}, {"path", "chapters/intro.tex"}, {"bytesBase64", encoded("hi\n")},
                                          {"expectedRevision", nullptr}});
  EXPECT_EQ(rev, revision("hi\n"));
  // The file exists by now, so a write that names no revision is a conflict. Its "x" must not
  // reach the disk, which the read below confirms by still finding "hi\n".
  EXPECT_EQ(t.error("project_write", {{"projectId", p.id}, {"path", "chapters/intro.tex"}, {"bytesBase64", encoded("x")}}),
            kFileChangedOnDisk)
      << "an absent expectedRevision is the same as null";

  const auto read = t.ok("project_read", {{"projectId", p.id}, {"path", "chapters/intro.tex"}});
  // The dumped text is compared rather than single keys, which pins the key order and rules out
  // extra keys. The three bytes of "hi\n" make exactly four base64 characters, aGkK, with no
  // padding.
  EXPECT_EQ(read.dump(), "{\"bytesBase64\":\"aGkK\",\"revision\":\"" + revision("hi\n") + "\"}");

  EXPECT_EQ(t.ok("project_mutate", {{"projectId", p.id}, {"path", "figs"}, {"action", "mkdir"}}), nullptr);
  // The destination counts from the project root, not from the source's folder, and figs has to
  // exist already, hence the mkdir before it. The unknown key "ignored" must not cause an error.
  EXPECT_EQ(t.ok("project_mutate", {{"projectId", p.id}, {"path", "chapters/intro.tex"}, {"action", "rename"},
                                    {"destination", "figs/intro.tex"}, {"ignored", 1}}),
            nullptr);

  const auto listing = t.ok("project_list", {{"projectId", p.id}});
  ASSERT_EQ(listing["files"].size(), 1u);
  EXPECT_EQ(listing["files"][0]["path"], "figs/intro.tex");
  EXPECT_EQ(listing["files"][0]["size"], 3);
  // Folders come in the order the system gives them, so they are sorted before comparing. The
  // chapters folder is still listed although the rename left it empty.
  auto folders = listing["folders"].get<std::vector<std::string>>();
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"chapters", "figs"}));
  // rfind with position 0 can match only at the start, which makes this a prefix check: files is
  // the first key of the answer and changeToken the first of an entry.
  EXPECT_EQ(listing.dump().rfind("{\"files\":[{\"changeToken\":", 0), 0u);

  // An empty path stands for the project root, which no mutation may touch.
  EXPECT_EQ(t.error("project_mutate", {{"projectId", p.id}, {"path", ""}, {"action", "delete"}}), kCannotMutateRoot);
  EXPECT_EQ(t.error("project_read", {{"projectId", p.id}, {"path", "../x"}}), kExpectedRelativePath);
  EXPECT_EQ(t.error("project_list", {{"projectId", "nope"}}), kUnknownProject);
}

TEST(ProjectFileCommands, ArgumentErrorsComeBeforeAnyWork) {
  ProjectFixture p;
  auto& t = p.t;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Each row has one bad argument and is otherwise well formed, so the error can only be about
  // that key. A null bytesBase64 counts as missing, while an empty string is valid and lets the
  // expectedRevision row get past it. "aGk" lacks its padding character ("aGk=") and must be
  // refused, so the decoder is strict.
  const Case cases[] = {
      {"project_write", {{"projectId", p.id}, {"path", "new.tex"}},
       "invalid args `bytesBase64` for command `project_write`: command project_write missing required key bytesBase64"},
      {"project_write", {{"projectId", p.id}, {"path", "new.tex"}, {"bytesBase64", nullptr}},
       "invalid args `bytesBase64` for command `project_write`: command project_write missing required key bytesBase64"},
      {"project_write", {{"projectId", p.id}, {"path", "new.tex"}, {"bytesBase64", Json::array({1, 2})}},
       "invalid args `bytesBase64` for command `project_write`: invalid type: sequence, expected a string"},
      {"project_write", {{"projectId", p.id}, {"path", "new.tex"}, {"bytesBase64", "aGk"}},
       "invalid args `bytesBase64` for command `project_write`: invalid base64"},
      {"project_write", {{"projectId", p.id}, {"path", "new.tex"}, {"bytesBase64", ""}, {"expectedRevision", 5}},
       "invalid args `expectedRevision` for command `project_write`: invalid type: integer `5`, expected a string"},
      {"project_write", {{"path", "new.tex"}, {"bytesBase64", ""}},
       "invalid args `projectId` for command `project_write`: command project_write missing required key projectId"},
      {"project_read", {{"projectId", p.id}},
       "invalid args `path` for command `project_read`: command project_read missing required key path"},
      {"project_mutate", {{"projectId", p.id}, {"path", "new.tex"}},
       "invalid args `action` for command `project_mutate`: command project_mutate missing required key action"},
      {"project_mutate", {{"projectId", p.id}, {"path", "new.tex"}, {"action", "rename"}, {"destination", true}},
       "invalid args `destination` for command `project_mutate`: invalid type: boolean `true`, expected a string"},
      {"project_list", Json::object(),
       "invalid args `projectId` for command `project_list`: command project_list missing required key projectId"},
  };
  for (const Case& c : cases) {
    const auto answer = t.invoke(c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    const std::string text = answer.error.get<std::string>();
    // The reader's wording of a type mismatch is the dispatcher's; the key
    // and the command must be named.
    EXPECT_EQ(text.substr(0, text.find(':')), c.error.substr(0, c.error.find(':'))) << text;
    // Only the missing-key and base64 messages are compared in full. For type mismatches the check
    // above stops at the first colon, so their wording may change without breaking this.
    if (c.error.find("missing required key") != std::string::npos || c.error.ends_with("base64")) {
      EXPECT_EQ(text, c.error);
    }
  }
  // Several rows name new.tex with a valid project, so a command that began work before checking
  // its arguments would leave the file here.
  EXPECT_FALSE(fs::exists(p.path("new.tex")));
  EXPECT_EQ(testing::sorted_names(p.root), std::vector<std::string>{});
}

TEST(ProjectFileCommands, GuardedCommandsAreRefusedOnceShutdownBegan) {
  ProjectFixture p;
  p.write("main.tex", "x");
  p.t.backend.shutdown();
  const std::string shutting_down(kShuttingDown);
  EXPECT_EQ(p.t.error("project_read", {{"projectId", p.id}, {"path", "main.tex"}}), shutting_down);
  EXPECT_EQ(p.t.error("project_list", {{"projectId", p.id}}), shutting_down);
  // The revision matches the file, so without the shutdown this write would be accepted. That
  // makes the unchanged "x" below a real check of the refusal.
  EXPECT_EQ(p.t.error("project_write", {{"projectId", p.id}, {"path", "main.tex"}, {"bytesBase64", encoded("y")},
                                        {"expectedRevision", revision("x")}}),
            shutting_down);
  EXPECT_EQ(p.t.error("project_mutate", {{"projectId", p.id}, {"path", "main.tex"}, {"action", "delete"}}), shutting_down);
  EXPECT_EQ(p.t.error("list_default_projects"), shutting_down);
  EXPECT_EQ(p.t.error("default_project_folders"), shutting_down);
  EXPECT_EQ(read_file(p.path("main.tex")), "x");
  // An argument error still wins: no guard is taken before the arguments.
  EXPECT_NE(p.t.error("project_read", {{"projectId", p.id}}), shutting_down);
}

TEST(ProjectFileCommands, ListDefaultProjectsAnswersAnArray) {
  ProjectFixture p;
  // With no projects to find, the answer is an empty array, not null or an error.
  EXPECT_EQ(p.t.ok("list_default_projects"), OrderedJson::array());
  p.t.sandbox.write_file("home/Documents/Scrivora/thesis/main.tex", "x");
  const auto found = p.t.ok("list_default_projects");
  ASSERT_EQ(found.size(), 1u);
  // The project takes its name from the folder that holds main.tex.
  EXPECT_EQ(found[0]["name"], "thesis");
  EXPECT_EQ(found[0].dump().rfind("{\"path\":", 0), 0u);
}

TEST(ProjectFileCommands, DefaultProjectFoldersNameTheProductFolders) {
  ProjectFixture p;
  const std::string home = path_text_lossy(p.t.home());
  EXPECT_EQ(p.t.ok("default_project_folders"), OrderedJson::array({home + "/Documents/Lumora"}));
  // The documents folder configured for the desktop is added after the fixed one, not put in its
  // place, and $HOME in the entry is expanded to the sandbox home.
  p.t.sandbox.write_file("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
  EXPECT_EQ(p.t.ok("default_project_folders"),
            OrderedJson::array({home + "/Documents/Lumora", home + "/Documentos/Lumora"}));
}

}  // namespace
}  // namespace lumora::projects
