// The transfer itself: through an HTTPS proxy's tunnel, a server that falls
// silent, the page's Cancel, and the refusal of plain http told apart.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/sync/client.h"
#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "core/sync/text.h"
#include "tests/fakes/code_host/connect_proxy.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

class Transfer : public testing::SyncFixture {};

// The proxy's own answer to CONNECT ends in a blank line; taken for the
// server's head it emptied listings and lost the download's stamp header.
TEST_F(Transfer, ThroughAnHttpsProxy) {
  const std::string id = service->add_project("Paper", testing::make_zip_files({{"main.tex", "T"}}));
  fakes::ConnectProxy tunnel(true);
  fakes::ProxyVariables variables(tunnel.url());
  const std::string named = "https://" + std::string(fakes::kServiceName) + ":" + std::to_string(service->port());

  Result<std::vector<ScrivoraProject>> listed = list_projects(env, named, key);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, id);

  Result<DownloadResult> down = download_project(env, named, key, id, sandbox.path("dest").native());
  ASSERT_TRUE(down.ok()) << down.error();
  EXPECT_EQ(lumora::testing::read_file(fs::path(down->folder) / "main.tex"), "T");

  testing::write_tree(down->folder, {{"main.tex", "changed"}});
  Result<UploadResult> up =
      upload_project(env, named, key, id, service->project(id)->last_modified, down->folder);
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(testing::unzip(service->project(id)->zip), (Tree{{"main.tex", "changed"}}));

  const std::string target = std::string(fakes::kServiceName) + ":" + std::to_string(service->port());
  for (const std::string& seen : tunnel.targets()) EXPECT_EQ(seen, target);
  EXPECT_GE(tunnel.targets().size(), 3u);
}

// A server that accepts and never answers, or falls silent mid-body, ends
// the command with a "network" error once nothing has moved for the limit.
TEST_F(Transfer, ASilentServerEndsAsANetworkFailure) {
  env.client.stall_limit = std::chrono::seconds(1);
  const std::string id = service->add_project("Paper", testing::make_zip_files({{"main.tex", "T"}}));
  const fs::path root = folder("Paper", {{"main.tex", "mine"}});
  ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Paper", 1, 1, std::nullopt}).ok());
  const Tree before = testing::without(testing::read_tree(root), {".lumora"});

  fakes::Scripted hang("GET", "/api/sync/projects", 200);
  hang.hang = true;
  service->script(hang);
  Result<std::vector<ScrivoraProject>> listed = list_projects(env, service->url(), key);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(failure(listed)["kind"], "network");
  EXPECT_EQ(listed.error(), std::string(kUnreachable) + "no data moved for 1 seconds");

  const std::string zip = testing::make_zip_files({{"main.tex", std::string(100000, 'x')}});
  fakes::Scripted half("GET", "/api/sync/project/", 200, zip, {{"x-project-lastmodified", "9"}});
  half.cut_after = 1000;
  half.stall = true;
  service->script(half);
  Result<DownloadResult> again = redownload_project(env, service->url(), key, id, root.native());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(failure(again)["kind"], "network");
  EXPECT_EQ(again.error(), "download interrupted: no data moved for 1 seconds");
  EXPECT_EQ(testing::without(testing::read_tree(root), {".lumora"}), before);
  EXPECT_TRUE(temp_files().empty());

  hang = fakes::Scripted("POST", "/api/sync/project/", 200);
  hang.hang = true;
  service->script(hang);
  Result<UploadResult> up = upload_project(env, service->url(), key, id, 1, root.native());
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(failure(up)["kind"], "network");
  EXPECT_EQ(up.error(), "upload failed: no data moved for 1 seconds");
}

// The page's Cancel ends a transfer that waits on the server, and the
// folder is as it was.
TEST_F(Transfer, CancelEndsTheTransferAndLeavesTheFolder) {
  const std::string id = service->add_project("Paper", testing::make_zip_files({{"main.tex", "T"}}));
  const fs::path root = folder("Paper", {{"main.tex", "mine"}, {"notes/a.tex", "a"}});
  ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Paper", 1, 1, std::nullopt}).ok());
  const Tree before = testing::without(testing::read_tree(root), {".lumora"});
  struct Case {
    std::string what;
    std::string method;
    std::function<Status()> run;
  };
  const std::vector<Case> cases = {
      {"re-download", "GET",
       [&]() -> Status {
         Result<DownloadResult> r = redownload_project(env, service->url(), key, id, root.native());
         return r.ok() ? Status() : Status(r.error_value());
       }},
      {"download", "GET",
       [&]() -> Status {
         Result<DownloadResult> r = download_project(env, service->url(), key, id, sandbox.path("dest").native());
         return r.ok() ? Status() : Status(r.error_value());
       }},
      {"upload", "POST",
       [&]() -> Status {
         Result<UploadResult> r = upload_project(env, service->url(), key, id, 1, root.native());
         return r.ok() ? Status() : Status(r.error_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::Scripted hang(c.method, "/api/sync/project/", 200);
    hang.hang = true;
    service->script(hang);
    env.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread page([flag = env.cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      flag->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    Status result = c.run();
    page.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(failure(result), error_object(SyncError::cancelled()));
    // Well before the stall limit: the Cancel, not the silence, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(testing::without(testing::read_tree(root), {".lumora"}), before);
    EXPECT_FALSE(fs::exists(sandbox.path("dest/Paper")));
    EXPECT_TRUE(temp_files().empty());
  }
  // Raised while the archive is being extracted: the re-download is undone.
  service->change_project(id, testing::make_zip_files({{"a.tex", "a"}, {"b.tex", "b"}, {"c.tex", "c"}}));
  env.cancel = std::make_shared<std::atomic<bool>>(false);
  const Emit quiet = env.emit;
  env.emit = [&, flag = env.cancel](const SyncProgress& p) {
    if (p.stage == "extract") flag->store(true);
    quiet(p);
  };
  Result<DownloadResult> midway = redownload_project(env, service->url(), key, id, root.native());
  env.emit = quiet;
  ASSERT_FALSE(midway.ok());
  EXPECT_EQ(failure(midway), error_object(SyncError::cancelled()));
  EXPECT_EQ(testing::without(testing::read_tree(root), {".lumora"}), before);
  EXPECT_FALSE(fs::exists(root / ".lumora" / "sync-journal.json"));
  EXPECT_TRUE(temp_files().empty());

  // Raised before anything is sent: nothing is.
  service->clear_requests();
  env.cancel = std::make_shared<std::atomic<bool>>(true);
  Result<DownloadResult> early = redownload_project(env, service->url(), key, id, root.native());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(failure(early), error_object(SyncError::cancelled()));
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace lumora::sync
