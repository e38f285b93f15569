// What the client refuses to send: plain http beyond this computer, the key
// to another host after a redirect, header injection through the key, ids
// that would name another resource; and the upload's slices.
#include "core/sync/client.h"
#include "core/sync/operations.h"
#include "core/sync/text.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

class Client : public testing::SyncFixture {};

TEST_F(Client, PlainHttpOnlyToThisComputer) {
  // Its own kind, so the page can say why instead of "could not reach".
  Result<std::vector<ScrivoraProject>> remote = list_projects(env, "http://sync.example.invalid", key);
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(failure(remote), error_object(SyncError::insecure(std::string(kPlainHttpRefused))));
  EXPECT_EQ(failure(remote)["kind"], "insecure");
  Result<DownloadResult> down =
      download_project(env, "http://sync.example.invalid", key, "p1", sandbox.path("dest").native());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(failure(down), error_object(SyncError::insecure(std::string(kPlainHttpRefused))));
  EXPECT_TRUE(url_allowed("https://sync.example.com/x"));
  EXPECT_TRUE(url_allowed("http://127.0.0.1:9/x"));
  EXPECT_TRUE(url_allowed("http://localhost/x"));
  EXPECT_TRUE(url_allowed("http://[::1]:80/x"));
  EXPECT_FALSE(url_allowed("http://10.0.0.1/x"));
  EXPECT_FALSE(url_allowed("ftp://127.0.0.1/x"));

  // A loopback service without TLS is fine.
  fakes::FakeOptions plain;
  plain.tls = false;
  fakes::FakeSyncService local(plain, sandbox.path("plain-tls"));
  local.add_key(key);
  local.add_project("p", "zip");
  Result<std::vector<ScrivoraProject>> listed = list_projects(env, local.url(), key);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(Client, RedirectsStayOnHttpsAndTheKeyStaysWithItsHost) {
  service->add_project("p", "zip");
  service->script({"GET", "/api/sync/projects/paged", 302, "", {{"Location", "http://sync.example.invalid/x"}}});
  Result<std::vector<ScrivoraProject>> downgraded = list_projects(env, service->url(), key);
  ASSERT_FALSE(downgraded.ok());
  EXPECT_EQ(failure(downgraded), error_object(SyncError::insecure(std::string(kPlainHttpRefused))));

  // Same service under another host name: followed, without the key.
  service->clear_requests();
  const std::string elsewhere = "https://localhost:" + std::to_string(service->port()) + "/api/sync/projects/paged?limit=50&page=1";
  service->script({"GET", "/api/sync/projects/paged", 302, "", {{"Location", elsewhere}}});
  Result<std::vector<ScrivoraProject>> moved = list_projects(env, service->url(), key);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(failure(moved), error_object(SyncError::auth(std::string(kKeyRevoked))));
  ASSERT_EQ(service->requests().size(), 2u);
  EXPECT_FALSE(service->requests()[1].header("authorization").has_value());

  // Same host: followed with the key.
  service->clear_requests();
  service->script({"GET", "/api/sync/projects/paged", 301, "", {{"Location", "/api/sync/projects/paged?limit=50&page=1"}}});
  Result<std::vector<ScrivoraProject>> same = list_projects(env, service->url(), key);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(service->requests()[1].header("authorization"), "Bearer " + key);
}

TEST_F(Client, AKeyThatWouldInjectHeadersIsNeverSent) {
  Result<std::vector<ScrivoraProject>> result = list_projects(env, service->url(), key + "\r\nX-Evil: 1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(failure(result), error_object(SyncError::network(std::string(kUnreachable) + std::string(kBadHeaderValue))));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(Client, TlsNeedsTheTrustedCa) {
  env.client.ca_file.reset();
  Result<std::vector<ScrivoraProject>> result = list_projects(env, service->url(), key);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(failure(result)["kind"], "network");
  EXPECT_TRUE(result.error().starts_with(kUnreachable)) << result.error();
}

TEST_F(Client, IdsThatWouldNameAnotherResourceAreRefusedUnsent) {
  const std::filesystem::path root = folder("p", {{"main.tex", "x"}});
  for (std::string id : {"../projects", "a/b", "x?page=2", "x#y", "%2e%2e"}) {
    Result<DownloadResult> down = download_project(env, service->url(), key, id, sandbox.path("dest").native());
    ASSERT_FALSE(down.ok()) << id;
    EXPECT_EQ(failure(down), error_object(SyncError::invalid_response(std::string(kBadProjectId)))) << id;
    Result<UploadResult> up = upload_project(env, service->url(), key, id, 1, root.native());
    ASSERT_FALSE(up.ok()) << id;
    EXPECT_EQ(failure(up)["kind"], "invalidResponse") << id;
    Result<DownloadResult> again = redownload_project(env, service->url(), key, id, root.native());
    ASSERT_FALSE(again.ok()) << id;
  }
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(Client, UploadSlicesReportAsTheyAreHandedOver) {
  service->add_key("reader", fakes::Rights{true, false, false});
  for (std::size_t size : {std::size_t{262144}, std::size_t{262145}, std::size_t{0}}) {
    const std::string bytes(size, 'z');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slices;
    Result<HttpClient> client = HttpClient::create(env.client);
    ASSERT_TRUE(client.ok());
    HttpRequest request;
    request.method = "POST";
    request.url = service->url() + "/api/sync/projects";
    request.headers = service_headers("reader");
    MimePart part;
    part.name = "zip";
    part.filename = "project.zip";
    part.content_type = "application/zip";
    part.data = bytes;
    part.on_slice = [&](std::uint64_t end, std::uint64_t total) { slices.emplace_back(end, total); };
    request.parts.push_back(part);
    HttpExchange ex = client->send(request);
    EXPECT_EQ(ex.status, 403);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    if (size == 262144) expected = {{262144, 262144}};
    if (size == 262145) expected = {{262144, 262145}, {262145, 262145}};
    EXPECT_EQ(slices, expected) << size;
    const fakes::RecordedRequest recorded = service->requests().back();
    ASSERT_EQ(recorded.parts.size(), 1u);
    EXPECT_EQ(recorded.parts[0].size, size);
    EXPECT_EQ(recorded.parts[0].filename, "project.zip");
    EXPECT_EQ(recorded.parts[0].content_type, "application/zip");
    EXPECT_FALSE(recorded.header("expect").has_value());
  }
}

}  // namespace
}  // namespace lumora::sync
