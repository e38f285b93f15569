// Content-addressed artifacts: what the identifier depends on, what a
// capture writes, how a build treats damaged stores, and the build lock's
// wait under shutdown.
#include <thread>

#include <gtest/gtest.h>

#include "core/projects/paths.h"
#include "core/visual/artifacts.h"
#include "tests/core/visual/visual_fixture.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;
using testing::VisualTest;

// Captures a snapshot into a folder named by its identifier, looks that folder up with artifact,
// and compiles it with build. The tests damage what lies on disk between these calls and check
// what the next one does. A build that refuses a damaged store removes the manifest, so a new
// capture has to come before the next build. Builds on one backend share a BuildState, whose lock
// lets them wait for each other and whose pins mark the folders in use.
constexpr std::string_view kOtherProject = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const projects::Snapshot kFiles = {{"main.tex", "\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n"},
                                   {"sec/a.tex", "A\n"}};

// Lists each entry as its relative path, "@" and its last write time, so two equal lists mean that
// nothing was added, removed or rewritten. Sorting is needed because directory iteration has no
// fixed order. A missing folder gives an empty list.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(entry.path(), folder).native() + "@" +
                  std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));
  std::sort(out.begin(), out.end());
  return out;
}

class Artifacts : public VisualTest {
 protected:
  // Uses EXPECT since it returns a value; a failed capture is recorded and gives an empty string.
  std::string id_of(std::string_view owner, std::string_view main, const projects::Snapshot& files) {
    auto id = capture(*backend, owner, main, files);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : std::string();
  }
};

TEST_F(Artifacts, TheIdentifierFollowsContentOwnerNamesAndMain) {
  const std::string first = id_of(project_id, "main.tex", kFiles);
  ASSERT_EQ(first.size(), 40u);
  // Taken after the first capture, to be compared with the state after the second.
  const auto written = tree(owner_folder(project_id));
  ASSERT_FALSE(written.empty());

  // Same inputs: same id, and not one file is written again.
  EXPECT_EQ(id_of(project_id, "main.tex", kFiles), first);
  EXPECT_EQ(tree(owner_folder(project_id)), written);

  projects::Snapshot byte = kFiles;
  // The same length as "A\n", so a check of sizes alone would not tell them apart.
  byte["sec/a.tex"] = "B\n";
  projects::Snapshot renamed = kFiles;
  renamed.erase("sec/a.tex");
  // The same content under another name: only the path can change the identifier here.
  renamed["sec/b.tex"] = "A\n";
  projects::Snapshot other_main = kFiles;
  other_main["sec/a.tex"] = kFiles.at("main.tex");
  struct Case {
    std::string name;
    std::string owner;
    std::string main;
    projects::Snapshot files;
  };
  const std::vector<Case> cases = {
      {"another project", std::string(kOtherProject), "main.tex", kFiles},
      {"one byte", project_id, "main.tex", byte},
      {"a file renamed", project_id, "main.tex", renamed},
      {"another main", project_id, "sec/a.tex", other_main},
  };
  // Starts with the first id, and insert reports false for a repeat, so each case is compared with
  // the original and with the cases before it.
  std::set<std::string> ids = {first};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = id_of(c.owner, c.main, c.files);
    EXPECT_TRUE(ids.insert(id).second) << "id repeated: " << id;
  }
}

TEST_F(Artifacts, TheManifestRecordsInputsByRevisionAndTheEngine) {
  projects::Snapshot xelatex = kFiles;
  // The engine comment stands on the second line with uneven spacing and mixed case, and must
  // still be read as "xelatex".
  xelatex["main.tex"] = "% a comment\n  %  !TEX  program =  XeLaTeX \n" + kFiles.at("main.tex");
  xelatex[".env"] = "TOKEN=secret\n";
  xelatex["conf/.env.local"] = "TOKEN=secret\n";
  const std::string id = id_of(project_id, "main.tex", xelatex);
  auto folder = artifact(*backend, project_id, id);
  ASSERT_TRUE(folder.ok());
  auto manifest = read_manifest(*folder);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->engine, "xelatex");
  EXPECT_EQ(manifest->project, project_id);
  EXPECT_EQ(manifest->options, kBuildOptions);
  // Both dotenv files are absent, the one at the top and the one in a folder.
  const RevisionMap expected = {{"main.tex", projects::revision(xelatex.at("main.tex"))},
                                {"sec/a.tex", projects::revision("A\n")}};
  EXPECT_EQ(manifest->inputs, expected);
  // Secrets are neither listed nor stored.
  EXPECT_FALSE(fs::exists(*folder / "inputs/.env"));
  // The folder itself is missing too, as its only file was left out.
  EXPECT_FALSE(fs::exists(*folder / "inputs/conf"));
  EXPECT_EQ(id_of(project_id, "main.tex", kFiles) == id, false);
  auto plain = read_manifest(*artifact(*backend, project_id, id_of(project_id, "main.tex", kFiles)));
  ASSERT_TRUE(plain.ok());
  // Without an engine comment the choice falls to pdflatex.
  EXPECT_EQ(plain->engine, "pdflatex");

  // The identifier is the revision of the compact manifest text.
  EXPECT_EQ(artifact_id(*manifest), id);
  // The identifier rests on the exact serialized text, so a change to the manifest's fields, their
  // order or their format gives the same files a new id.
  EXPECT_EQ(projects::revision(manifest_json(*manifest).dump()), id);
}

TEST_F(Artifacts, NamesAreCheckedBeforeAnythingIsCreated) {
  struct Case {
    std::string owner;
    std::string id;
    std::string error;  // empty: accepted
  };
  const std::string good(40, 'a');
  // Lengths one below and one above 40, then the right length with a "g", which is no hexadecimal
  // digit. The owners that follow come with a good id, so that their own error shows.
  const std::vector<Case> cases = {
      {project_id, std::string(39, 'a'), std::string(kInvalidArtifactId)},
      {project_id, std::string(41, 'a'), std::string(kInvalidArtifactId)},
      {project_id, std::string(39, 'a') + "g", std::string(kInvalidArtifactId)},
      {"not-a-uuid", std::string(39, 'a'), std::string(kInvalidArtifactId)},  // the id is looked at first
      {"../../etc", good, "invalid character in UUID: expected a hexadecimal digit"},
      {"0b3f4f38", good, "invalid group count: expected 5, found 1"},
      {"6f1c2a3b-4d5e-4f60-8a7b", good, "invalid group count: expected 5, found 4"},
      {project_id, std::string(40, 'A'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner + " " + c.id);
    auto folder = artifact(*backend, c.owner, c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(folder.ok()) << folder.error();
      // Capital digits are accepted and kept as given in the path, not turned to lower case.
      EXPECT_EQ(*folder, owner_folder(c.owner) / c.id);
      EXPECT_FALSE(fs::exists(*folder));
    } else {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error(), c.error);
    }
  }
  auto missing = capture(*backend, project_id, "absent.tex", kFiles);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kMainMissing);
  // The file is in the snapshot, but as a secret it cannot be the main file and gets the same
  // error as an absent one.
  auto secret_main = capture(*backend, project_id, ".env", {{".env", "x"}});
  ASSERT_FALSE(secret_main.ok());
  EXPECT_EQ(secret_main.error(), kMainMissing);
  // None of the calls above, accepted or refused, may leave even the owner's folder behind.
  EXPECT_FALSE(fs::exists(owner_folder(project_id)));
}

TEST_F(Artifacts, AnInterruptedCaptureIsCompletedByTheNextOne) {
  const std::string id = id_of(project_id, "main.tex", kFiles);
  const fs::path folder = owner_folder(project_id) / id;
  // Leaves what a capture stopped midway would: one input stored, the other and the manifest
  // missing.
  fs::remove(folder / kManifestFile);
  fs::remove(folder / "inputs/sec/a.tex");
  EXPECT_EQ(id_of(project_id, "main.tex", kFiles), id);
  EXPECT_TRUE(fs::exists(folder / kManifestFile));
  EXPECT_EQ(testing::read_file(folder / "inputs/sec/a.tex"), "A\n");
}

TEST_F(Artifacts, ADamagedStoreIsForgottenAndBuiltAgainAfterTheNextCapture) {
  if (!testing::tex_available()) GTEST_SKIP() << "TeX Live is not installed";
  const std::string id = id_of(project_id, "main.tex", kFiles);
  const fs::path folder = owner_folder(project_id) / id;

  // A stored input edited on disk: the build refuses and forgets the store.
  testing::write_file(folder / "inputs/sec/a.tex", "tampered\n");
  auto corrupt = build(*backend, project_id, id);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(), kCorruptInput);
  // Without the manifest the next capture writes the inputs again; the count below shows that the
  // refusal came before any compile.
  EXPECT_FALSE(fs::exists(folder / kManifestFile));
  EXPECT_EQ(compiles(), 0);
  // The same id comes back because it is computed from the snapshot passed in, not from what is on
  // disk.
  EXPECT_EQ(id_of(project_id, "main.tex", kFiles), id);
  ASSERT_TRUE(build(*backend, project_id, id).ok());
  EXPECT_EQ(compiles(), 1);
  EXPECT_TRUE(whole_pdf(folder / kOutputFile));
  // The latest file holds the id as a JSON string, quotes included.
  EXPECT_EQ(testing::read_file(owner_folder(project_id) / kLatestFile), "\"" + id + "\"");

  // A built output cut short: forgotten the same way, then rebuilt whole.
  const std::string pdf = testing::read_file(folder / kOutputFile);
  // Half of the file still starts like a PDF, so the start alone cannot show the damage.
  testing::write_file(folder / kOutputFile, pdf.substr(0, pdf.size() / 2));
  auto damaged = build(*backend, project_id, id);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), kCorruptOutput);
  EXPECT_FALSE(fs::exists(folder / kManifestFile));
  // Unlike the damaged input above, the output goes as well, so the next build has to compile.
  EXPECT_FALSE(fs::exists(folder / kOutputFile));
  EXPECT_EQ(id_of(project_id, "main.tex", kFiles), id);
  ASSERT_TRUE(build(*backend, project_id, id).ok());
  EXPECT_TRUE(whole_pdf(folder / kOutputFile));
  // One compile for each successful build so far; the refused ones added none.
  EXPECT_EQ(compiles(), 2);

  // Built already: stale build folders go, nothing compiles.
  fs::create_directories(folder / "build-stale/sub");
  fs::create_directories(sandbox.path("outside"));
  testing::write_file(sandbox.path("outside/keep.txt"), "keep");
  // Named like a stale build folder but pointing outside the store: the link must be removed
  // without following it.
  fs::create_directory_symlink(sandbox.path("outside"), folder / "build-link");
  ASSERT_TRUE(build(*backend, project_id, id).ok());
  EXPECT_EQ(compiles(), 2);
  EXPECT_FALSE(fs::exists(folder / "build-stale"));
  // symlink_status looks at the link itself, where a plain exists would ask about its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "build-link")));
  EXPECT_EQ(testing::read_file(sandbox.path("outside/keep.txt")), "keep");
}

TEST_F(Artifacts, ShutdownWhileWaitingForTheBuildLockAnswersAtOnce) {
  const std::string id = id_of(project_id, "main.tex", kFiles);
  BuildState& state = build_state(*backend);
  // Held by the test so that the build below has to wait.
  state.lock.lock();
  Status result;
  std::thread waiting([&] { result = build(*backend, project_id, id); });
  while (state.lock.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Pinned while it waits.
  EXPECT_TRUE(pinned(state, owner_folder(project_id) / id));
  // Shutdown gets its own thread so that this one can go on to the unlock even if shutdown blocks.
  std::thread stopping([&] { backend->shutdown(); });
  // Joined before the unlock: the build can only return here by giving up its wait, since the lock
  // is still held.
  waiting.join();
  state.lock.unlock();
  stopping.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kShuttingDown);
  // The pin ends with the build, also when it fails, or clean-up would keep the folder.
  EXPECT_FALSE(pinned(state, owner_folder(project_id) / id));
  EXPECT_FALSE(fs::exists(owner_folder(project_id) / id / kOutputFile));
  // And a build asked for after shutdown answers the same without waiting.
  auto late = build(*backend, project_id, id);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kShuttingDown);
}

}  // namespace
}  // namespace lumora::visual
