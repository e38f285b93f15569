// Re-downloading over a linked folder: the old entries move aside into a kept
// set, the new ones in, the link last; failures and crashes leave the folder
// wholly old or wholly new.
#include <sys/stat.h>

#include "core/process/process.h"
#include "core/sync/folder_state.h"
#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

const Tree kServerFiles = {{"main.tex", "theirs"}, {"figs/x.png", "png"}, {"refs.bib", "bib"}};

class Redownload : public testing::SyncFixture {
 protected:
  std::string id;
  fs::path root;
  Tree before;

  void SetUp() override {
    id = service->add_project("Paper", testing::make_zip_files(kServerFiles));
    root = folder("Paper", {{".git/HEAD", "ref"},
                            {".lumora/history.json", "h"},
                            {"main.tex", "mine"},
                            {"notes/a.tex", "note"},
                            {"extra.txt", "x"}});
    ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), "another-project", "Old", 5, 1, std::nullopt}).ok());
    before = visible(root);
  }
  Result<DownloadResult> redownload() {
    return redownload_project(env, service->url(), key, id, root.native());
  }
  // The folder without its state folder (which holds the kept sets).
  static Tree visible(const fs::path& at) { return testing::without(testing::read_tree(at), {".lumora"}); }
  // A child that re-downloads into `at` and dies at `point`.
  Result<process::RunOutput> crash_child(const fs::path& at, const std::string& point) {
    process::RunOptions options;
    options.argv = {LUMORA_CRASH_CHILD, service->url(), service->ca_file().native(), key, id, at.native(),
                    temp_dir.native(), point};
    options.timeout = std::chrono::seconds(60);
    return process::run(options);
  }
  Tree expected_new() const {
    Tree tree = kServerFiles;
    tree["figs/"] = "";
    tree[".git/"] = "";
    tree[".git/HEAD"] = "ref";
    tree[std::string(kLinkFile)] = lumora::testing::read_file(root / kLinkFile);
    return tree;
  }
  std::vector<fs::path> kept_sets() const {
    std::vector<fs::path> sets;
    std::error_code ec;
    for (fs::directory_iterator it(root / ".lumora" / kReplacedSets, ec), end; !ec && it != end; it.increment(ec)) {
      sets.push_back(it->path());
    }
    std::sort(sets.begin(), sets.end());
    return sets;
  }
};

TEST_F(Redownload, KeepsGitStateAndMovesTheOldEntriesAside) {
  Result<DownloadResult> result = redownload();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->folder, root.native());
  EXPECT_EQ(result->project_name, "Paper");
  EXPECT_EQ(result->last_modified, service->project(id)->last_modified);
  EXPECT_EQ(result->file_count, 3u);
  EXPECT_EQ(visible(root), expected_new());
  // The folder is relinked to this project.
  const std::optional<SyncMeta> link = read_sync_meta(root);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->project_id, id);
  EXPECT_EQ(link->name, "Paper");
  EXPECT_EQ(link->base_last_modified, result->last_modified);
  // What was there is kept, the state folder's own files untouched.
  EXPECT_EQ(lumora::testing::read_file(root / ".lumora/history.json"), "h");
  const std::vector<fs::path> sets = kept_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(testing::read_tree(sets[0]),
            (Tree{{"extra.txt", "x"}, {"main.tex", "mine"}, {"notes/", ""}, {"notes/a.tex", "note"}}));
  EXPECT_FALSE(fs::exists(root / ".lumora" / kJournalFile));
  EXPECT_TRUE(temp_files().empty());
  const std::vector<SyncProgress> seen = events();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().stage, "download");
  EXPECT_EQ(seen[seen.size() - 2], (SyncProgress{"extract", 3, 3}));
  EXPECT_EQ(seen.back(), (SyncProgress{"done", 3, 3}));
}

TEST_F(Redownload, TopLevelOddities) {
  // A stale staging folder, a folder holding a repository and a link to a
  // folder outside: all moved aside; the outside folder keeps its content. A
  // case-folded twin of ".git" is what an upload leaves out: it stays.
  const fs::path outside = folder("outside", {{"keep.txt", "k"}});
  fs::create_symlink(outside, root / "elsewhere");
  fs::create_directories(root / ".GIT");
  fs::create_directories(root / ".scrivora-staging-12");
  fs::create_directories(root / "sub/.git");
  Result<DownloadResult> result = redownload();
  ASSERT_TRUE(result.ok()) << result.error();
  Tree wanted = expected_new();
  wanted[".GIT/"] = "";
  EXPECT_EQ(visible(root), wanted);
  EXPECT_EQ(testing::read_tree(outside), (Tree{{"keep.txt", "k"}}));
  const std::vector<fs::path> sets = kept_sets();
  ASSERT_EQ(sets.size(), 1u);
  for (const char* name : {"elsewhere", ".scrivora-staging-12", "sub"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(sets[0] / name))) << name;
  }
}

// What an upload leaves out, or extraction drops, can never come back from
// the server: it stays where it is, and so does the .gitignore the history
// set-up wrote, unless the project brings its own.
TEST_F(Redownload, KeepsInPlaceWhatTheServerNeverHolds) {
  const Tree own = {{".gitignore", "\n# codex-lumora\n.lumora/\n"},
                    {".dazazuridur/history-state.json", "{}"},
                    {".radeverovuru/history.git/HEAD", "ref"},
                    {".venv/bin/python", "py"},
                    {"main.aux", "aux"},
                    {"main.synctex.gz", "gz"},
                    {".DS_Store", "ds"}};
  testing::write_tree(root, own);
  Result<DownloadResult> result = redownload();
  ASSERT_TRUE(result.ok()) << result.error();
  const Tree after = visible(root);
  for (const auto& [path, bytes] : own) EXPECT_EQ(after.count(path) ? after.at(path) : "(gone)", bytes) << path;
  // What stayed is no change of the user's: the folder reads as just synced.
  EXPECT_EQ(local_changes(root.native()), false);
  const std::vector<fs::path> sets = kept_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(testing::read_tree(sets[0]),
            (Tree{{"extra.txt", "x"}, {"main.tex", "mine"}, {"notes/", ""}, {"notes/a.tex", "note"}}));

  // A project with a .gitignore of its own brings it; the local one is kept aside.
  service->change_project(id, testing::make_zip_files({{".gitignore", "theirs\n"}, {"main.tex", "v2"}, {"main.aux", "x"}}));
  ASSERT_TRUE(redownload().ok());
  EXPECT_EQ(lumora::testing::read_file(root / ".gitignore"), "theirs\n");
  EXPECT_EQ(lumora::testing::read_file(root / "main.aux"), "x");
  const std::vector<fs::path> later = kept_sets();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(lumora::testing::read_file(later[1] / ".gitignore"), own.at(".gitignore"));
  EXPECT_EQ(lumora::testing::read_file(later[1] / "main.aux"), "aux");
}

// Git as the judge: a re-download over a folder the history tracks leaves
// no file of the repository's own deleted.
TEST_F(Redownload, GitSeesNoDeletedGitignore) {
  const fs::path repo = folder("Tracked", {{"main.tex", "mine"}, {".gitignore", "\n# codex-lumora\n.lumora/\n"}});
  const auto git = [&](std::vector<std::string> args) {
    process::RunOptions options;
    options.argv = {"git", "-C", repo.native(), "-c", "user.name=Lumora Test", "-c", "user.email=test@lumora.invalid"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.timeout = std::chrono::seconds(30);
    Result<process::RunOutput> run = process::run(options);
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error());
    return run.ok() ? run->out : std::string();
  };
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "initial"});
  ASSERT_TRUE(redownload_project(env, service->url(), key, id, repo.native()).ok());
  EXPECT_EQ(git({"status", "--porcelain", "--", ".gitignore"}), "");
  EXPECT_EQ(lumora::testing::read_file(repo / "main.tex"), "theirs");
}

TEST_F(Redownload, InvalidArgumentsTouchNothing) {
  const fs::path file = sandbox.write_file("a-file", "x");
  const Error invalid = SyncError::invalid_response(std::string(kRedownloadInvalid));
  EXPECT_EQ(failure(redownload_project(env, service->url(), key, id, file.native())), error_object(invalid));
  EXPECT_EQ(failure(redownload_project(env, service->url(), key, "  ", root.native())), error_object(invalid));
  EXPECT_EQ(failure(redownload_project(env, " / ", key, id, root.native())), error_object(invalid));
  EXPECT_EQ(failure(redownload_project(env, "", " ", id, "")), error_object(SyncError::auth(std::string(kNoApiKey))));
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(visible(root), before);
}

std::function<void(std::string_view)> throw_at(std::string point) {
  return [point](std::string_view at) {
    if (at == point) throw std::runtime_error("stopped at " + point);
  };
}

TEST_F(Redownload, FailuresPutTheFolderBack) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"404", [&] { service->script({"GET", "/api/sync/project/", 404, ""}); }, "http"},
      {"not a zip", [&] { service->script({"GET", "/api/sync/project/", 200, "no zip", {{"x-project-lastmodified", "9"}}}); },
       "invalidResponse"},
      // A failure while entries move, after some went aside or came in.
      {"moving out", [&] { env.checkpoint = throw_at("out:1"); }, "io"},
      {"moving in", [&] { env.checkpoint = throw_at("in:1"); }, "io"},
  };
  for (const Case& c : cases) {
    env.checkpoint = nullptr;
    c.arrange();
    Result<DownloadResult> result = redownload();
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result)["kind"], c.kind) << c.what << ": " << result.error();
    EXPECT_EQ(visible(root), before) << c.what;
    EXPECT_TRUE(kept_sets().empty()) << c.what;
    EXPECT_FALSE(fs::exists(root / ".lumora" / kJournalFile)) << c.what;
    EXPECT_TRUE(temp_files().empty()) << c.what;
  }
  // Once the new link is in place the re-download has happened.
  env.checkpoint = throw_at("linked");
  Result<DownloadResult> late = redownload();
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(visible(root), expected_new());
  EXPECT_EQ(kept_sets().size(), 1u);
}

TEST_F(Redownload, KeepsTheLatestTenSets) {
  for (int i = 0; i < 12; ++i) {
    sandbox.write_file("Paper/run.txt", std::to_string(i));
    ASSERT_TRUE(redownload().ok()) << i;
  }
  const std::vector<fs::path> sets = kept_sets();
  ASSERT_EQ(sets.size(), kKeptSets);
  // The newest set holds the last run's file.
  EXPECT_EQ(lumora::testing::read_file(sets.back() / "run.txt"), "11");
  EXPECT_EQ(lumora::testing::read_file(sets.front() / "run.txt"), "2");
}

// A child re-downloads and dies at one named point; the next sync command
// on the folder settles it. Before the link is written the folder goes back
// wholly old; once it is written, forward wholly new.
TEST_F(Redownload, CrashPoints) {
  struct Point {
    std::string name;
    bool ends_new;
  };
  const std::vector<Point> points = {{"staged", false}, {"out:0", false}, {"out:1", false}, {"out:2", false},
                                     {"in:0", false},   {"in:2", false},  {"linked", true}};
  const std::string original_link = lumora::testing::read_file(root / kLinkFile);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& point = points[i];
    SCOPED_TRACE(point.name);
    const fs::path copy = sandbox.path("crash-" + std::to_string(i));
    fs::copy(root, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Result<process::RunOutput> run = crash_child(copy, point.name);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 86) << run->err;
    EXPECT_TRUE(fs::exists(copy / ".lumora" / kJournalFile));

    // The next sync command: reading the link.
    const std::optional<SyncMeta> link = sync_meta(copy.native());
    ASSERT_TRUE(link);
    EXPECT_FALSE(fs::exists(copy / ".lumora" / kJournalFile));
    if (point.ends_new) {
      EXPECT_EQ(link->project_id, id);
      Tree wanted = kServerFiles;
      wanted["figs/"] = "";
      wanted[".git/"] = "";
      wanted[".git/HEAD"] = "ref";
      wanted[std::string(kLinkFile)] = lumora::testing::read_file(copy / kLinkFile);
      EXPECT_EQ(visible(copy), wanted);
    } else {
      EXPECT_EQ(link->project_id, "another-project");
      EXPECT_EQ(lumora::testing::read_file(copy / kLinkFile), original_link);
      EXPECT_EQ(visible(copy), before);
    }
    // No staging folder remains either way.
    for (const auto& entry : fs::directory_iterator(copy)) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(".scrivora-staging-")) << entry.path();
    }
    // The temporary archive of the killed child is the only thing it leaves.
    for (const std::string& name : temp_files()) fs::remove(temp_dir / name);
  }
}

TEST_F(Redownload, OtherSyncCommandsSettleACrashToo) {
  const fs::path copy = sandbox.path("crash-copy");
  fs::copy(root, copy, fs::copy_options::recursive);
  Result<process::RunOutput> run = crash_child(copy, "in:1");
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run->exit_code, 86) << run->err;
  // Unlinking settles first, then removes the (old) link.
  Result<bool> unlinked = unlink_project(copy.native());
  ASSERT_TRUE(unlinked.ok());
  EXPECT_TRUE(*unlinked);
  Tree old = before;
  old.erase(std::string(kLinkFile));
  EXPECT_EQ(visible(copy), old);
}

}  // namespace
}  // namespace lumora::sync
