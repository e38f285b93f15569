// Downloading a cloud project into a new folder.
#include <fstream>

#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

class Download : public testing::SyncFixture {
 protected:
  fs::path dest = sandbox.path("Documents/Lumora");
  Result<DownloadResult> download(const std::string& id) {
    return download_project(env, service->url(), key, id, dest.native());
  }
  // A download answer scripted by hand.
  void answer(fakes::HeaderList headers, std::string body = testing::make_zip_files({{"main.tex", "x"}})) {
    service->script({"GET", "/api/sync/project/", 200, std::move(body), std::move(headers)});
  }
};

TEST_F(Download, IntoANewLinkedFolder) {
  const std::string id = service->add_project("Thesis 2024", testing::make_zip_files({{"main.tex", "T"}, {"ch/1.tex", "C"}}));
  Result<DownloadResult> result = download(id);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->folder, (dest / "Thesis 2024").native());
  EXPECT_EQ(result->project_name, "Thesis 2024");
  EXPECT_EQ(result->last_modified, service->project(id)->last_modified);
  EXPECT_EQ(result->file_count, 2u);
  EXPECT_EQ(testing::without(testing::read_tree(result->folder), {".scrivora-sync.json"}),
            (Tree{{"ch/", ""}, {"ch/1.tex", "C"}, {"main.tex", "T"}}));
  const std::optional<SyncMeta> link = read_sync_meta(result->folder);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->server_url, service->url());
  EXPECT_EQ(link->project_id, id);
  EXPECT_EQ(link->name, "Thesis 2024");
  EXPECT_EQ(link->base_last_modified, result->last_modified);
  // Nothing else in the destination, nothing left in the temporary folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
  EXPECT_TRUE(temp_files().empty());
  const std::vector<SyncProgress> seen = events();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().stage, "download");
  EXPECT_EQ(seen[seen.size() - 2], (SyncProgress{"extract", 2, 2}));
  EXPECT_EQ(seen.back(), (SyncProgress{"done", 2, 2}));
  const fakes::RecordedRequest request = service->requests().back();
  EXPECT_EQ(request.path, "/api/sync/project/" + id + "/download");
  EXPECT_EQ(request.header("accept"), "application/json");
}

TEST_F(Download, TakesTheFirstFreeName) {
  const std::string id = service->add_project("Thesis", testing::make_zip_files({{"main.tex", "T"}}));
  fs::create_directories(dest / "Thesis");
  std::ofstream(dest / "Thesis (2)") << "a file blocks the name too";
  fs::create_symlink("nowhere", dest / "Thesis (3)");
  Result<DownloadResult> result = download(id);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->folder, (dest / "Thesis (4)").native());
  EXPECT_TRUE(fs::is_empty(dest / "Thesis"));
}

TEST_F(Download, NameAndStampHeaders) {
  struct Case {
    std::string what;
    fakes::HeaderList headers;
    std::string folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"no name header", {{"X-Project-LastModified", "5"}}, "prj-x", "prj-x"},
      {"encoded name", {{"X-Project-LastModified", " 123 "}, {"X-Project-Name", "Th%C3%A8se%3A%20v2"}}, "Thèse- v2", "Thèse: v2"},
      {"raw non-ASCII name counts as missing", {{"X-Project-LastModified", "+7"}, {"X-Project-Name", "Th\xc3\xa8se"}}, "prj-x", "prj-x"},
      {"dots only", {{"X-Project-LastModified", "-1"}, {"X-Project-Name", ".%20.."}}, "scrivora-project", ". .."},
  };
  for (const Case& c : cases) {
    answer(c.headers);
    Result<DownloadResult> result = download("prj-x");
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
    EXPECT_EQ(fs::path(result->folder).filename().native(), c.folder) << c.what;
    EXPECT_EQ(result->project_name, c.name) << c.what;
    fs::remove_all(result->folder);
  }
}

TEST_F(Download, FailuresLeaveNothingBehind) {
  struct Case {
    std::string what;
    std::function<void()> script;
    Error error;  // message compared when it has no ": "
  };
  std::string damaged = "PK this is no zip";
  const std::vector<Case> cases = {
      {"no stamp", [&] { answer({}); }, SyncError::invalid_response("response is missing X-Project-LastModified")},
      {"stamp not a number", [&] { answer({{"X-Project-LastModified", "12a"}}); },
       SyncError::invalid_response("response is missing X-Project-LastModified")},
      {"500", [&] { service->script({"GET", "/", 500, "boom"}); }, SyncError::server("server returned 500")},
      {"403", [&] { service->script({"GET", "/", 403, "{}"}); }, SyncError::http(403, "no read access to this project")},
      {"404", [&] { service->script({"GET", "/", 404, "{}"}); }, SyncError::http(404, "project not found on the server")},
      {"401", [&] { service->script({"GET", "/", 401, "{}"}); }, SyncError::auth(std::string(kKeyRevoked))},
      {"damaged zip", [&] { answer({{"X-Project-LastModified", "5"}}, damaged); }, SyncError::invalid_response("invalid zip from server: ")},
      {"cut body",
       [&] {
         fakes::Scripted cut{"GET", "/", 200, std::string(100000, 'z'), {{"X-Project-LastModified", "5"}}};
         cut.cut_after = 1000;
         service->script(cut);
       },
       SyncError::network("download interrupted: ")},
  };
  for (const Case& c : cases) {
    c.script();
    Result<DownloadResult> result = download("prj-x");
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result)["kind"], error_object(c.error)["kind"]) << c.what;
    EXPECT_EQ(failure(result)["status"], error_object(c.error)["status"]) << c.what;
    if (c.error.text.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.error.text)) << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error.text) << c.what;
    }
    EXPECT_TRUE(temp_files().empty()) << c.what;
    EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest)) << c.what;
  }
  EXPECT_EQ(error_object(SyncError::server("server returned 500"))["status"], nullptr);
}

TEST_F(Download, UnknownLengthAndTrimmedId) {
  fakes::Scripted unsized{"GET", "/", 200, testing::make_zip_files({{"a", "1"}}), {{"X-Project-LastModified", "9"}}};
  unsized.no_length = true;
  service->script(unsized);
  Result<DownloadResult> result = download("  prj-x  ");
  ASSERT_TRUE(result.ok()) << result.error();
  for (const SyncProgress& p : events()) {
    if (p.stage == "download") {
      EXPECT_EQ(p.total, 0u);
    }
  }
  EXPECT_EQ(service->requests().back().path, "/api/sync/project/prj-x/download");
  EXPECT_EQ(read_sync_meta(result->folder)->project_id, "prj-x");
}

TEST_F(Download, ArgumentsInOrder) {
  Result<DownloadResult> no_key = download_project(env, "", "", "", dest.native());
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(failure(no_key), error_object(SyncError::auth(std::string(kNoApiKey))));
  Result<DownloadResult> no_id = download_project(env, service->url(), key, "  ", dest.native());
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(failure(no_id), error_object(SyncError::invalid_response("server URL or project id is empty")));
  std::ofstream(sandbox.path("blocker")) << "file";
  const std::string id = service->add_project("p", testing::make_zip_files({{"a", "1"}}));
  Result<DownloadResult> blocked = download_project(env, service->url(), key, id, sandbox.path("blocker/sub").native());
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("failed to create destination folder: ")) << blocked.error();
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace lumora::sync
