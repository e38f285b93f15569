#include <gtest/gtest.h>

#include "core/skills/download.h"
#include "core/skills/http_client.h"
#include "core/skills/settings.h"
#include "core/skills/system_proxy.h"
#include "tests/core/skills/skills_fixture.h"

namespace lumora::skills::testing {
namespace {

struct Env {
  const char* name;
  std::string value;
};

class HttpClientTest : public SkillsTest {
 protected:
  HttpClientTest() { host.route("/ping", fakes::Reply{200, "pong"}); }

  // One GET of the fake host's "/ping" with the client: the body, or the failure.
  std::string ping(const HttpClient& client) {
    std::string body;
    HttpHandlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    const HttpOutcome outcome = http_get(client, host.base() + "/ping", "test", handlers, Stop());
    return outcome.failure == HttpFailure::none ? body : "failed: " + outcome.error;
  }

  SkillsSettings settings() { return *load_skills_settings(t.sandbox.path("data")); }
};

TEST_F(HttpClientTest, ProxyRulesFromTheEnvironmentAndWhereRequestsGo) {
  fakes::ConnectProxy stub;  // refuses every tunnel with 502, after noting it
  const std::string stub_url = stub.url();
  const std::string shown = stub_url + "/";
  const std::string target = "127.0.0.1:" + std::to_string(host.port());
  struct Case {
    const char* label;
    std::vector<Env> env;
    std::vector<std::string> lines;
    bool via_stub;
  };
  const Case cases[] = {
      {"only http_proxy: the HTTPS fallback comes first",
       {{"http_proxy", stub_url}},
       {"Using proxy from http_proxy (HTTPS fallback): " + shown, "Using proxy from http_proxy: " + shown},
       true},
      {"HTTP and ALL set: no fallback, HTTPS goes through ALL",
       {{"HTTP_PROXY", "http://127.0.0.1:9"}, {"ALL_PROXY", stub_url}},
       {"Using proxy from HTTP_PROXY: http://127.0.0.1:9/", "Using proxy from ALL_PROXY: " + shown},
       true},
      {"a blank upper-case variable counts as unset",
       {{"HTTPS_PROXY", "   "}, {"https_proxy", stub_url}},
       {"Using proxy from https_proxy: " + shown},
       true},
      {"host and port without a scheme, with spaces",
       {{"HTTPS_PROXY", "  127.0.0.1:" + std::to_string(stub.port()) + "  "}},
       {"Using proxy from HTTPS_PROXY: " + shown},
       true},
      {"credentials are never shown",
       {{"HTTPS_PROXY", "http://user:secret@127.0.0.1:" + std::to_string(stub.port())}},
       {"Using proxy from HTTPS_PROXY: http://***:***@127.0.0.1:" + std::to_string(stub.port()) + "/"},
       true},
      {"the exclusion list names the host",
       {{"HTTPS_PROXY", stub_url}, {"NO_PROXY", "example.org,127.0.0.1"}},
       {"Using proxy from HTTPS_PROXY: " + shown},
       false},
      {"no proxy variable", {}, {"Using system proxy settings when available"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clear_proxy_variables();
    for (const Env& e : c.env) ::setenv(e.name, e.value.c_str(), 1);
    lumora::testing::EventLog log;
    const OperationContext context{t.backend, log.sink()};
    auto client = build_skills_http_client(t.backend, 240, &context, settings());
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(log_lines(log), c.lines);
    const std::size_t tunnels = stub.targets().size();
    const std::size_t direct = host.request_count();
    const std::string answer = ping(*client);
    if (c.via_stub) {
      ASSERT_EQ(stub.targets().size(), tunnels + 1);
      EXPECT_EQ(stub.targets().back(), target);
      EXPECT_NE(answer, "pong");
      EXPECT_EQ(host.request_count(), direct);
    } else {
      EXPECT_EQ(stub.targets().size(), tunnels);
      EXPECT_EQ(answer, "pong");
    }
  }
}

TEST_F(HttpClientTest, ATunnellingProxyCarriesTheRequestThrough) {
  fakes::ConnectProxy tunnel(true);
  ::setenv("https_proxy", tunnel.url().c_str(), 1);
  auto client = build_skills_http_client(t.backend, 240, nullptr, settings());
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(ping(*client), "pong");
  EXPECT_EQ(tunnel.targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(host.port())}));
}

TEST_F(HttpClientTest, AnUnparsableProxyIsShownAsInvalidAndFailsTheClient) {
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:99999", 1);
  lumora::testing::EventLog log;
  const OperationContext context{t.backend, log.sink()};
  auto client = build_skills_http_client(t.backend, 240, &context, settings());
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"Using proxy from HTTPS_PROXY: <invalid proxy URL>"}));
  EXPECT_TRUE(client.error().starts_with("Invalid proxy from HTTPS_PROXY (<invalid proxy URL>): ")) << client.error();
}

TEST_F(HttpClientTest, WithoutVariablesTheSystemProxyIsAskedPerRequest) {
  fakes::ConnectProxy stub;
  std::vector<std::string> asked;
  t.backend.add_hook("host", SystemProxy{[&](const std::string& url) -> std::optional<std::string> {
                       asked.push_back(url);
                       return stub.url();
                     }});
  auto client = build_skills_http_client(t.backend, 45, nullptr, settings());
  ASSERT_TRUE(client.ok());
  EXPECT_NE(ping(*client), "pong");
  EXPECT_EQ(asked, (std::vector<std::string>{host.base() + "/ping"}));
  EXPECT_EQ(stub.targets().size(), 1u);

  // A variable wins over the system: the system is not asked.
  asked.clear();
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("HTTPS_PROXY", stub.url().c_str(), 1);
  client = build_skills_http_client(t.backend, 45, nullptr, settings());
  EXPECT_EQ(ping(*client), "pong");
  EXPECT_TRUE(asked.empty());
}

TEST_F(HttpClientTest, TheTestAuthorityIsTrustedOnlyThroughTheSetting) {
  SkillsSettings without = settings();
  without.extra_ca_file.reset();
  auto client = build_skills_http_client(t.backend, 45, nullptr, without);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(ping(*client).starts_with("failed: ")) << "the test CA is not trusted by default";

  // The extra authority joins the system's; it does not replace them.
  auto trusting = build_skills_http_client(t.backend, 45, nullptr, settings());
  ASSERT_TRUE(trusting.ok() && trusting->ca_bundle);
  EXPECT_TRUE(trusting->ca_bundle->ends_with(host.ca().ca_pem));
  EXPECT_GT(trusting->ca_bundle->size(), host.ca().ca_pem.size() + 10000) << "the system's bundle comes first";
  EXPECT_EQ(ping(*trusting), "pong");

  SkillsSettings missing = settings();
  missing.extra_ca_file = t.sandbox.path("no-such.pem");
  auto refused = build_skills_http_client(t.backend, 45, nullptr, missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Failed to create download client: cannot read the certificate file"));

  t.sandbox.write_file("junk.pem", "not a certificate");
  missing.extra_ca_file = t.sandbox.path("junk.pem");
  refused = build_skills_http_client(t.backend, 45, nullptr, missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Failed to create download client: no certificate in"));
}

TEST(ProxyText, NormaliseAndRedact) {
  EXPECT_EQ(normalize_proxy_url("  "), std::nullopt);
  EXPECT_EQ(normalize_proxy_url(" proxy:3128 "), "http://proxy:3128");
  EXPECT_EQ(normalize_proxy_url("https://proxy"), "https://proxy");
  EXPECT_EQ(normalize_proxy_url("socks5://proxy:1080"), "socks5://proxy:1080");

  const std::pair<std::string, std::string> redactions[] = {
      {"http://proxy:3128", "http://proxy:3128/"},
      {"http://user:pass@proxy:3128", "http://***:***@proxy:3128/"},
      {"http://user@proxy", "http://***@proxy/"},
      {"http://:pass@proxy", "http://:***@proxy/"},
      {"socks5://proxy:1080", "socks5://proxy:1080/"},
      {"http://proxy:99999", "<invalid proxy URL>"},
      {"not a url at all", "<invalid proxy URL>"},
  };
  for (const auto& [url, shown] : redactions) EXPECT_EQ(redacted_proxy_url(url), shown) << url;
}

TEST(ProxyText, FirstEnvValue) {
  clear_proxy_variables();
  EXPECT_EQ(first_env_value("HTTPS_PROXY", "https_proxy"), std::nullopt);
  ::setenv("https_proxy", " lower ", 1);
  EXPECT_EQ(first_env_value("HTTPS_PROXY", "https_proxy"), std::make_pair(std::string("https_proxy"), std::string("lower")));
  ::setenv("HTTPS_PROXY", "upper", 1);
  EXPECT_EQ(first_env_value("HTTPS_PROXY", "https_proxy")->first, "HTTPS_PROXY");
  ::setenv("HTTPS_PROXY", "\xFF", 1);  // not valid text: counts as unset
  EXPECT_EQ(first_env_value("HTTPS_PROXY", "https_proxy")->first, "https_proxy");
  clear_proxy_variables();
}

TEST(StatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(DownloadProgressLines, AnnouncedLengthUnknownLengthAndZero) {
  DownloadProgress announced(1000000);
  std::vector<std::string> lines;
  for (int i = 0; i < 33; ++i)
    if (auto line = announced.add(30000)) lines.push_back(*line);
  if (auto line = announced.add(10000)) lines.push_back(*line);
  std::vector<std::string> expected;
  for (int p = 6; p <= 96; p += 6) expected.push_back("Download progress " + std::to_string(p) + "%");
  expected.push_back("Download progress 100%");
  EXPECT_EQ(lines, expected);

  DownloadProgress unknown(std::nullopt);
  lines.clear();
  for (int i = 0; i < 56; ++i)  // 3.5 MiB in 64 KiB pieces
    if (auto line = unknown.add(65536)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloaded 1 MiB", "Downloaded 2 MiB", "Downloaded 3 MiB"}));

  DownloadProgress empty(0);
  EXPECT_EQ(empty.add(100), std::nullopt);
}

TEST(SkillsSettingsFile, DefaultsOverridesAndErrors) {
  lumora::testing::Sandbox box;
  auto defaults = load_skills_settings(box.root());
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(archive_sources(*defaults),
            (std::vector<std::string>{
                "https://github.com/K-Dense-AI/scientific-agent-skills/archive/refs/heads/main.tar.gz",
                "https://codeload.github.com/K-Dense-AI/scientific-agent-skills/tar.gz/refs/heads/main",
                "https://github.com/K-Dense-AI/claude-scientific-skills/archive/refs/heads/main.tar.gz"}));
  EXPECT_EQ(raw_sources(*defaults),
            (std::vector<std::string>{
                "https://raw.githubusercontent.com/K-Dense-AI/scientific-agent-skills/main/skills",
                "https://raw.githubusercontent.com/K-Dense-AI/claude-scientific-skills/main/scientific-skills"}));
  std::vector<std::string> labels;
  for (const auto& url : archive_sources(*defaults)) labels.push_back(tarball_source_label(url, *defaults));
  EXPECT_EQ(labels, (std::vector<std::string>{"GitHub archive", "GitHub codeload", "legacy GitHub archive"}));

  box.write_file("skills-settings.json", R"({"codeHost": "https://mirror.example/", "owner": "lab"})");
  auto custom = load_skills_settings(box.root());
  ASSERT_TRUE(custom.ok());
  EXPECT_EQ(archive_sources(*custom)[0], "https://mirror.example/lab/scientific-agent-skills/archive/refs/heads/main.tar.gz");
  EXPECT_EQ(custom->archive_host, "https://codeload.github.com");

  box.write_file("skills-settings.json", R"({"owner": 3})");
  auto bad = load_skills_settings(box.root());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid skills settings in " + box.path("skills-settings.json").string() +
                             ": \"owner\" must be a non-empty text");
  box.write_file("skills-settings.json", "{");
  EXPECT_FALSE(load_skills_settings(box.root()).ok());
}

}  // namespace
}  // namespace lumora::skills::testing
