// Streamed HTTPS downloads against our loopback server with its test CA.
#include "core/download/fetch.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/shutdown_signal.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/support/https_fake.h"

namespace lumora::download {
namespace {

namespace fs = std::filesystem;

// Declaration order matters: root and server are initialised from sandbox, and the constructor
// body needs all three, because it writes into root and asks the server for its URL. Destruction
// runs in reverse, so the server goes before the sandbox that holds its directory.
struct Site {
  lumora::testing::Sandbox sandbox;
  fs::path root = sandbox.make_dir("site");
  lumora::testing::FakeHttpsServer server{root, sandbox.path("server")};
  // The size is 100000 + 3 = 100003 bytes, the length the tests expect. It is large enough to
  // arrive in several chunks, and the distinct tail makes a lost or misplaced end visible in a
  // comparison.
  std::string body = std::string(100000, 'x') + "end";

  // A file named after a page plus ".fake.json" tells the server how to answer for that page. The
  // two redirects have only such a file, since their answer needs no body of their own.
  Site() {
    std::ofstream(root / "file.bin") << body;
    std::ofstream(root / "chunked.bin") << body;
    std::ofstream(root / "chunked.bin.fake.json") << R"({"chunked": true, "chunk": 4096})";
    std::ofstream(root / "cut.bin") << body;
    // 50000 lies inside the 100003 bytes, so the transfer breaks after the head and part of the
    // body.
    std::ofstream(root / "cut.bin.fake.json") << R"({"cut": 50000})";
    std::ofstream(root / "stall.bin") << body;
    std::ofstream(root / "stall.bin.fake.json") << R"({"stall": 10})";
    std::ofstream(root / "moved.bin.fake.json") << R"({"status": 302, "location": ")" + server.url("file.bin") + R"("})";
    std::ofstream(root / "to-http.bin.fake.json") << R"({"status": 302, "location": "http://127.0.0.1:9/file.bin"})";
    std::ofstream(root / "empty.bin") << "";
  }

  // Names the server's own CA file, without which its certificate would not verify. Cases start
  // from this working set and change one field, so a failure can be traced to that field.
  FetchOptions options(const std::string& path) const {
    FetchOptions o;
    o.url = server.url(path);
    o.user_agent = "test";
    o.ca_file = server.ca_file();
    return o;
  }
};

// Records what one fetch hands over. The handlers capture this object's address, so it must stay
// in place until the fetch returns. Use a new one for each transfer that delivers a body, because
// the head count is expected to be exactly one at each chunk.
struct Collected {
  std::vector<ResponseHead> heads;
  std::string body;
  std::size_t chunks = 0;
  FetchHandlers handlers() {
    return FetchHandlers{[this](const ResponseHead& head) -> Status {
                           heads.push_back(head);
                           return {};
                         },
                         [this](std::string_view chunk) -> Status {
                           EXPECT_EQ(heads.size(), 1u);  // the head comes first
                           body.append(chunk);
                           ++chunks;
                           return {};
                         }};
  }
};

TEST(Fetch, BodyArrivesAfterItsHead) {
  Site site;
  const struct {
    const char* path;
    // No value means the answer announced no length, as with chunked encoding; that differs from a
    // length of zero.
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"file.bin", 100003},
      {"chunked.bin", std::nullopt},
      {"moved.bin", 100003},  // the redirect's own head is not handed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Collected got;
    Fetched fetched = fetch(site.options(c.path), got.handlers());
    ASSERT_TRUE(fetched.ok()) << fetched.error->text;
    ASSERT_EQ(got.heads.size(), 1u);
    EXPECT_EQ(got.heads[0].status, 200);
    EXPECT_EQ(got.heads[0].length, c.length);
    EXPECT_EQ(got.body, site.body);
    // More than one call shows that the body is streamed and not gathered first and handed over
    // whole.
    EXPECT_GT(got.chunks, 1u);
  }
  // An empty body and a missing file still give their head.
  Collected empty;
  ASSERT_TRUE(fetch(site.options("empty.bin"), empty.handlers()).ok());
  ASSERT_EQ(empty.heads.size(), 1u);
  // An absent length would not compare equal to 0, so this also proves that the empty file
  // announced its length.
  EXPECT_EQ(empty.heads[0].length, 0u);
  Collected missing;
  // An HTTP error status is still a completed fetch: ok() is true and the caller has to look at
  // head.status.
  Fetched not_found = fetch(site.options("nothing.bin"), missing.handlers());
  ASSERT_TRUE(not_found.ok());
  EXPECT_EQ(not_found.head.status, 404);
}

// Through a proxy's tunnel the head handed over is the server's, never the
// proxy's answer to CONNECT (which ends in a blank line of its own).
TEST(Fetch, ThroughAProxyTheHeadIsTheServers) {
  Site site;
  fakes::ConnectProxy tunnel(true);
  // The options name no proxy, so the fetch can learn of the tunnel only through these variables,
  // which stay in scope for both fetches.
  fakes::ProxyVariables variables(tunnel.url());
  Collected got;
  Fetched fetched = fetch(site.options("file.bin"), got.handlers());
  ASSERT_TRUE(fetched.ok()) << fetched.error->text;
  ASSERT_EQ(got.heads.size(), 1u);
  EXPECT_EQ(got.heads[0].status, 200);
  EXPECT_EQ(got.heads[0].length, site.body.size());
  EXPECT_EQ(got.body, site.body);
  Collected missing;
  Fetched not_found = fetch(site.options("nothing.bin"), missing.handlers());
  ASSERT_TRUE(not_found.ok());
  ASSERT_EQ(missing.heads.size(), 1u);
  EXPECT_EQ(missing.heads[0].status, 404);
  const std::string target = "127.0.0.1:" + std::to_string(site.server.port());
  // Each fetch opens its own tunnel, hence two entries. They hold only host and port, since the
  // path travels inside the encrypted connection.
  EXPECT_EQ(tunnel.targets(), (std::vector<std::string>{target, target}));
}

TEST(Fetch, AHandlerRefusalEndsTheTransfer) {
  Site site;
  // Either handler may be null; here the refusal comes at the head, so no chunk handler is needed.
  // The handler's text comes back unchanged as the error, under Stage::refused.
  FetchHandlers refuse_head{[](const ResponseHead&) -> Status { return fail("no thanks"); }, nullptr};
  Fetched fetched = fetch(site.options("file.bin"), refuse_head);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error->stage, Stage::refused);
  EXPECT_EQ(fetched.error->text, "no thanks");
  std::size_t seen = 0;
  FetchHandlers refuse_chunk{nullptr, [&](std::string_view chunk) -> Status {
                               seen += chunk.size();
                               return fail("full");
                             }};
  fetched = fetch(site.options("file.bin"), refuse_chunk);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error->text, "full");
  // The refusal takes effect before the whole body is delivered: seen counts the bytes handed over
  // and must stay below 100003.
  EXPECT_LT(seen, site.body.size());
}

TEST(Fetch, FailuresByStage) {
  Site site;
  // Plain HTTP is refused before anything is sent.
  FetchOptions plain = site.options("file.bin");
  // Aims at the real server's port, so that a request sent by mistake would have a listener to
  // reach.
  plain.url = "http://127.0.0.1:" + std::to_string(site.server.port()) + "/file.bin";
  EXPECT_EQ(fetch(plain, {}).error->text, kHttpsOnly);
  EXPECT_TRUE(site.server.requests().empty());
  // The lambdas are called on the spot, each building options that differ from the working set in
  // one field. The system's CA bundle does not vouch for the test CA, and the stall timeout is cut
  // to one second to keep that case quick. Failures before any body count as Stage::request, later
  // ones as Stage::body.
  const struct {
    const char* name;
    FetchOptions options;
    Stage stage;
    std::string text;  // empty: any
  } cases[] = {
      {"plain HTTP", [&] { auto o = site.options("file.bin"); o.url = "http://127.0.0.1:" + std::to_string(site.server.port()) + "/file.bin"; return o; }(),
       Stage::request, std::string(kHttpsOnly)},
      {"redirect to plain HTTP", site.options("to-http.bin"), Stage::request, std::string(kRedirectNotHttps)},
      {"untrusted certificate", [&] { auto o = site.options("file.bin"); o.ca_file = "/etc/ssl/certs/ca-certificates.crt"; return o; }(),
       Stage::request, ""},
      {"nobody listening", [&] { auto o = site.options("file.bin"); o.url = "https://127.0.0.1:9/file.bin"; return o; }(),
       Stage::request, ""},
      {"cut body", site.options("cut.bin"), Stage::body, ""},
      {"stalled body", [&] { auto o = site.options("stall.bin"); o.stall_timeout = std::chrono::seconds(1); return o; }(),
       Stage::body, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got;
    Fetched fetched = fetch(c.options, got.handlers());
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error->stage, c.stage) << fetched.error->text;
    if (!c.text.empty()) {
      EXPECT_EQ(fetched.error->text, c.text);
    }
    EXPECT_FALSE(fetched.error->text.empty());
  }
}

TEST(Fetch, ShutdownStopsAStalledTransfer) {
  Site site;
  runtime::ShutdownSignal signal;
  FetchOptions options = site.options("stall.bin");
  options.shutdown = &signal;
  // Raises the signal from a second thread while the main one is blocked in fetch. The 300 ms let
  // the transfer start and reach its stall first.
  std::thread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    signal.raise();
  });
  const auto start = std::chrono::steady_clock::now();
  Collected got;
  Fetched fetched = fetch(options, got.handlers());
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would terminate the program.
  quit.join();
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error->stage, Stage::shutdown);
  EXPECT_EQ(fetched.error->text, kStoppedAtShutdown);
  // The signal comes at about 0.3 s, so four seconds leave ample room on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // Already raised: nothing is asked.
  const std::size_t asked = site.server.requests().size();
  // The signal stays raised, so the same options now fail at once, and the unchanged request count
  // shows that the server was not contacted.
  EXPECT_EQ(fetch(options, got.handlers()).error->stage, Stage::shutdown);
  EXPECT_EQ(site.server.requests().size(), asked);
}

}  // namespace
}  // namespace lumora::download
