// Uploading a linked folder and creating a cloud project from a folder.
#include "core/sync/archive.h"
#include "core/sync/link.h"
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

class Upload : public testing::SyncFixture {
 protected:
  std::string id;
  fs::path root;
  std::int64_t base = 0;

  void SetUp() override {
    id = service->add_project("Paper", testing::make_zip_files({{"main.tex", "old"}}));
    base = service->project(id)->last_modified;
    root = folder("Paper", {{"main.tex", "new"}, {"main.aux", "by-product"}, {".git/HEAD", "ref"}});
    ASSERT_TRUE(write_sync_meta(root, SyncMeta{service->url(), id, "Paper on server", base, 1, std::nullopt}).ok());
  }
  Result<UploadResult> upload(std::int64_t with_base) {
    return upload_project(env, service->url(), key, id, with_base, root.native());
  }
};

TEST_F(Upload, ReplacesTheServerProjectAndMovesTheLink) {
  // No scheme and trailing slashes: the secure scheme goes in front.
  const std::string bare = service->url().substr(std::string("https://").size()) + "//";
  Result<UploadResult> result = upload_project(env, bare, key, " " + id + " ", base, root.native());
  ASSERT_TRUE(result.ok()) << result.error();
  const fakes::FakeProject after = *service->project(id);
  EXPECT_EQ(result->last_modified, after.last_modified);
  EXPECT_GT(after.last_modified, base);
  EXPECT_EQ(result->file_count, 1u);
  EXPECT_EQ(result->zip_bytes, after.zip.size());
  EXPECT_EQ(testing::unzip(after.zip), (Tree{{"main.tex", "new"}}));
  const std::optional<SyncMeta> link = read_sync_meta(root);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->name, "Paper on server");
  EXPECT_EQ(link->base_last_modified, after.last_modified);
  const fakes::RecordedRequest request = service->requests().back();
  EXPECT_EQ(request.path, "/api/sync/project/" + id + "/upload");
  EXPECT_EQ(request.header("x-base-lastmodified"), std::to_string(base));
  ASSERT_EQ(request.parts.size(), 1u);
  EXPECT_EQ(request.parts[0].name, "zip");
  EXPECT_EQ(request.parts[0].filename, "project.zip");
  EXPECT_EQ(request.parts[0].content_type, "application/zip");
  EXPECT_TRUE(temp_files().empty());
  const std::vector<SyncProgress> seen = events();
  EXPECT_EQ(seen.front(), (SyncProgress{"pack", 1, 1}));
  EXPECT_EQ(seen[seen.size() - 2], (SyncProgress{"upload", result->zip_bytes, result->zip_bytes}));
  EXPECT_EQ(seen.back(), (SyncProgress{"done", result->zip_bytes, result->zip_bytes}));
}

// The answer names what was left out; the page shows it.
TEST_F(Upload, LinksToOutsideAreNotSentAndAreNamed) {
  const fs::path ssh = folder("home/.ssh", {{"id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----"}});
  fs::create_symlink(ssh / "id_ed25519", root / "notes.tex");
  fs::create_symlink("main.tex", root / "alias.tex");
  Result<UploadResult> result = upload(base);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::unzip(service->project(id)->zip), (Tree{{"alias.tex", "new"}, {"main.tex", "new"}}));
  EXPECT_EQ(result->warnings, (std::vector<std::string>{std::string(kLinkLeftOut) + "notes.tex"}));
  EXPECT_EQ(result->to_json()["warnings"], OrderedJson::array({std::string(kLinkLeftOut) + "notes.tex"}));

  Result<CreateResult> created = create_project(env, service->url(), key, "Copy", root.native());
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->warnings, result->warnings);
  EXPECT_EQ(testing::unzip(service->project(created->project_id)->zip).count("notes.tex"), 0u);
}

// The link records what was synced; a later digest tells local changes
// apart from none, and the .gitignore the history set-up adds is none.
TEST_F(Upload, TheLinkKnowsWhetherTheFolderChangedSince) {
  EXPECT_EQ(local_changes(root.native()), std::nullopt);  // a link of an older release
  ASSERT_TRUE(upload(base).ok());
  EXPECT_EQ(local_changes(root.native()), false);
  testing::write_tree(root, {{".gitignore", "\n# codex-lumora\n.lumora/\n"}, {"main.aux", "again"}});
  EXPECT_EQ(local_changes(root.native()), false);
  testing::write_tree(root, {{"main.tex", "newer"}});
  EXPECT_EQ(local_changes(root.native()), true);
  testing::write_tree(root, {{"main.tex", "new"}, {"extra.tex", "x"}});
  EXPECT_EQ(local_changes(root.native()), true);
  fs::remove(root / "extra.tex");
  EXPECT_EQ(local_changes(root.native()), false);

  // A download records what it wrote.
  Result<DownloadResult> down = download_project(env, service->url(), key, id, sandbox.path("elsewhere").native());
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(local_changes(down->folder), false);
  EXPECT_EQ(local_changes(sandbox.path("unlinked").native()), std::nullopt);
}

TEST_F(Upload, AnswersTheServerGives) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    Error error;
  };
  const std::vector<Case> cases = {
      {"float stamp", 200, R"({"lastModified":1.7e12})", SyncError::invalid_response("upload response is missing lastModified")},
      {"409 with message", 409, R"({"currentLastModified":77,"message":"someone else"})", SyncError::conflict(77, "someone else")},
      {"409 bare", 409, R"({"currentLastModified":78})", SyncError::conflict(78, "project has changed on the server")},
      {"409 without stamp", 409, R"({"message":"x"})", SyncError::invalid_response("conflict response is missing currentLastModified")},
      {"400 empty", 400, "", SyncError::http(400, "server rejected the upload (400)")},
      {"400 message", 400, R"({"message":"bad zip"})", SyncError::http(400, "bad zip")},
      {"413 numeric message", 413, R"({"message":5})", SyncError::http(413, "server rejected the upload (413)")},
      {"401", 401, "", SyncError::auth(std::string(kKeyRevoked))},
      {"403", 403, "", SyncError::http(403, "no write access to this project")},
      {"404", 404, "", SyncError::http(404, "project not found on the server")},
      {"201", 201, R"({"lastModified":5})", SyncError::server("server returned 201")},
  };
  const std::string before = lumora::testing::read_file(root / kLinkFile);
  for (const Case& c : cases) {
    service->script({"POST", "/api/sync/project/", c.status, c.body});
    Result<UploadResult> result = upload(base);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result), error_object(c.error)) << c.what;
    EXPECT_EQ(lumora::testing::read_file(root / kLinkFile), before) << c.what;
    EXPECT_TRUE(temp_files().empty()) << c.what;
  }
}

TEST_F(Upload, TheRealConflictAndAnUnlinkedFolder) {
  const std::int64_t changed = service->change_project(id, testing::make_zip_files({{"main.tex", "theirs"}}));
  Result<UploadResult> conflict = upload(base);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(failure(conflict), error_object(SyncError::conflict(changed, "project has changed on the server")));

  const fs::path loose = folder("loose", {});
  Result<UploadResult> empty = upload_project(env, service->url(), key, id, changed, loose.native());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->file_count, 0u);
  EXPECT_EQ(read_sync_meta(loose)->name, id);
  EXPECT_TRUE(testing::unzip(service->project(id)->zip).empty());
}

TEST_F(Upload, ArgumentsInOrder) {
  EXPECT_EQ(failure(upload_project(env, "", " ", "", 0, "")), error_object(SyncError::auth(std::string(kNoApiKey))));
  EXPECT_EQ(failure(upload_project(env, " ", key, id, 0, root.native())), error_object(SyncError::invalid_response("server URL or project id is empty")));
  EXPECT_EQ(failure(upload_project(env, service->url(), key, id, 0, "/no/such/folder")), error_object(SyncError::io("project folder not found: /no/such/folder")));
  EXPECT_TRUE(service->requests().empty());
}

class Create : public testing::SyncFixture {
 protected:
  fs::path root = folder("draft", {{"main.tex", "m"}, {"a.tex", "a"}, {"b.tex", "b"}});
  Result<CreateResult> create(const std::string& name) {
    return create_project(env, service->url(), key, name, root.native());
  }
};

TEST_F(Create, MakesANewProjectAndLinksTheFolder) {
  Result<CreateResult> result = create("  my draft  ");
  ASSERT_TRUE(result.ok()) << result.error();
  const fakes::FakeProject project = *service->project(result->project_id);
  EXPECT_EQ(project.name, "my draft");
  EXPECT_EQ(result->folder, root.native());
  EXPECT_EQ(result->project_name, "my draft");
  EXPECT_EQ(result->last_modified, project.last_modified);
  EXPECT_EQ(result->file_count, 3u);
  EXPECT_EQ(result->zip_bytes, project.zip.size());
  const fakes::RecordedRequest request = service->requests().back();
  EXPECT_EQ(request.header("x-project-name"), "my%20draft");
  ASSERT_EQ(request.parts.size(), 2u);
  EXPECT_EQ(request.parts[0].name, "name");
  EXPECT_EQ(request.parts[0].data, "my draft");
  EXPECT_EQ(request.parts[1].name, "zip");
  EXPECT_EQ(read_sync_meta(root), (SyncMeta{service->url(), result->project_id, "my draft", project.last_modified,
                                            read_sync_meta(root)->synced_at, content_digest(root)}));
  EXPECT_EQ(events().back(), (SyncProgress{"done", 3, 3}));
  EXPECT_TRUE(temp_files().empty());
  // Not idempotent: a second call makes a second project.
  ASSERT_TRUE(create("my draft").ok());
  EXPECT_EQ(service->projects().size(), 2u);
}

TEST_F(Create, Names) {
  std::string name120, name121;
  for (int i = 0; i < 120; ++i) name120 += "ä";
  name121 = name120 + "ä";
  EXPECT_TRUE(validate_project_name(name120).ok());
  EXPECT_EQ(failure(validate_project_name(name121)), error_object(SyncError::invalid_response("project name is too long")));
  EXPECT_EQ(failure(validate_project_name(" \t ")), error_object(SyncError::invalid_response("project name is empty")));
  EXPECT_EQ(failure(validate_project_name("a/b")), error_object(SyncError::invalid_response("project name must not contain / or \\")));
  EXPECT_EQ(failure(validate_project_name("a\\b")), error_object(SyncError::invalid_response("project name must not contain / or \\")));
  EXPECT_EQ(failure(create_project(env, "", "", "", "")), error_object(SyncError::auth(std::string(kNoApiKey))));
  EXPECT_EQ(failure(create_project(env, " / ", key, "", "")), error_object(SyncError::invalid_response("server URL is empty")));
  EXPECT_EQ(failure(create_project(env, service->url(), key, "", "/no/such")), error_object(SyncError::io("project folder not found: /no/such")));
  EXPECT_EQ(failure(create("")), error_object(SyncError::invalid_response("project name is empty")));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(Create, Answers) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::optional<std::string> name;  // success: the name answered
    std::optional<Error> error;
  };
  const std::vector<Case> cases = {
      {"201", 201, R"({"id":"n1","lastModified":5})", "draft", std::nullopt},
      {"server's name", 200, R"j({"id":"n2","name":"Draft (server)","lastModified":5})j", "Draft (server)", std::nullopt},
      {"202", 202, "{}", std::nullopt, SyncError::server("server returned 202")},
      {"400", 400, "", std::nullopt, SyncError::http(400, "server rejected the project (400)")},
      {"403", 403, "", std::nullopt, SyncError::http(403, "no permission to create projects with this key")},
      {"404", 404, "", std::nullopt, SyncError::http(404, "project creation is not available on this server")},
      {"413 message", 413, R"({"message":"over quota"})", std::nullopt, SyncError::http(413, "over quota")},
      {"413", 413, "", std::nullopt, SyncError::http(413, "zip file too large")},
  };
  for (const Case& c : cases) {
    fs::remove(root / kLinkFile);
    service->script({"POST", "/api/sync/projects", c.status, c.body});
    Result<CreateResult> result = create("draft");
    if (c.name) {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
      EXPECT_EQ(result->project_name, *c.name) << c.what;
      EXPECT_EQ(read_sync_meta(root)->name, *c.name) << c.what;
    } else {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(failure(result), error_object(*c.error)) << c.what;
      EXPECT_FALSE(read_sync_meta(root)) << c.what;
    }
  }
  for (std::string body : {R"({"name":"x","lastModified":5})", R"({"id":"n3","lastModified":1.5})"}) {
    fs::remove(root / kLinkFile);
    service->script({"POST", "/api/sync/projects", 200, body});
    Result<CreateResult> result = create("draft");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(failure(result)["kind"], "invalidResponse");
    EXPECT_TRUE(result.error().starts_with("invalid create response: ")) << result.error();
    EXPECT_FALSE(read_sync_meta(root));
  }
}

}  // namespace
}  // namespace lumora::sync
