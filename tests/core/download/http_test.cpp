// The one HTTP client against our code host's fake on loopback (HTTPS from
// a test CA), its CONNECT proxy stub and a plain-http proxy stand-in: what
// it refuses to send, where credentials go, and what ends a transfer.
#include "core/download/http.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/code_host/code_host.h"
#include "tests/support/sandbox.h"

namespace lumora::download {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One case's world: the host, a proxy stub, and what the case keeps alive.
struct World {
  // Members are destroyed in reverse order, so the proxy variables go before the tunnel they point
  // to, and both before the host.
  lumora::testing::Sandbox sandbox;
  fakes::FakeCodeHost host;
  fakes::ConnectProxy stub;  // refuses what it gets, after noting it
  std::unique_ptr<fakes::ConnectProxy> tunnel;
  std::unique_ptr<fakes::ProxyVariables> variables;
  // Set by the stopper thread and read through the stop callback during a transfer, hence atomic.
  std::atomic<bool> stop{false};
  std::thread stopper;

  World() {
    // The common target of most cases; the loop at the end compares what arrives with this text.
    host.route("/file", fakes::Reply{200, "the body"});
  }
  ~World() {
    // The thread uses host and stop, so it has to finish before any member is destroyed.
    if (stopper.joinable()) stopper.join();
  }
  std::string url(const std::string& path, const std::string& name = "127.0.0.1") const {
    return host.base(name) + path;
  }
  // The target goes into Location as given, so it may be a full address or just a path.
  void redirect(const std::string& from, const std::string& to) {
    fakes::Reply moved{302, ""};
    moved.headers = {{"Location", to}};
    host.route(from, moved);
  }
  // Only the test CA, and no proxy unless a case sets one: the machine's own
  // settings stay out of it.
  HttpOptions options() {
    HttpOptions o;
    o.user_agent = "test";
    o.trust.ca_pem = host.ca().ca_pem;
    o.proxies = ProxySettings{};
    // The callback captures this World, which must therefore outlive the client built from these
    // options.
    o.stop = [this] { return stop.load(); };
    return o;
  }
  // A request that was never made and a header that was not sent both give no value. Assert the
  // request count first when a check expects a header to be absent. Callers pass names in lower
  // case.
  std::optional<std::string> header_seen(std::size_t request, const std::string& name) const {
    const auto requests = host.requests();
    if (request >= requests.size()) return std::nullopt;
    const auto found = requests[request].headers.find(name);
    if (found == requests[request].headers.end()) return std::nullopt;
    return found->second;
  }
};

// The last field marks the header as a credential, which is what the client's rules on redirects
// and plain http go by; ordinary headers pass false.
RequestHeader credential() { return RequestHeader{"Authorization", "Bearer secret", true}; }

// One row of the table. arrange may still change the options, as it runs before the client is
// built from them; check runs after the transfer. An ASSERT inside either one returns from that
// lambda only, not from the test. within bounds the time of the send alone.
struct Case {
  const char* name;
  std::function<void(World&, HttpOptions&, HttpRequest&)> arrange;
  HttpFailure failure;
  Refusal refusal;
  std::function<void(const World&, const HttpResult&)> check;  // what the peers saw
  std::chrono::milliseconds within{10s};
};

const Case kCases[] = {
    {"a redirect to another host drops the credential, keeps the rest",
     [](World& w, HttpOptions&, HttpRequest& r) {
       w.redirect("/moved", w.url("/file", "localhost"));
       r.url = w.url("/moved");
       r.headers = {credential(), {"X-Plain", "kept", false}};
     },
     HttpFailure::none, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.head.status, 200);
       ASSERT_EQ(w.host.request_count(), 2u);
       EXPECT_EQ(w.header_seen(0, "authorization"), "Bearer secret");
       EXPECT_EQ(w.header_seen(1, "authorization"), std::nullopt);
       EXPECT_EQ(w.header_seen(1, "x-plain"), "kept");
     }},
    {"a redirect on the same host keeps the credential",
     [](World& w, HttpOptions&, HttpRequest& r) {
       // A bare path resolves against the address just asked, so the host stays the same and the
       // credential may follow.
       w.redirect("/moved", "/file");
       r.url = w.url("/moved");
       r.headers = {credential()};
     },
     HttpFailure::none, Refusal::none,
     [](const World& w, const HttpResult&) {
       ASSERT_EQ(w.host.request_count(), 2u);
       EXPECT_EQ(w.header_seen(1, "authorization"), "Bearer secret");
     }},
    {"a credential over plain http to another computer is refused unsent",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       // Plain http has to be allowed here, otherwise the request would be refused for its scheme
       // and the credential rule would not be reached.
       o.schemes = Schemes::http_or_https;
       // The rule would lead the request to the stub, which notes what it gets, so an empty list
       // of targets proves that nothing left the client.
       o.proxies = ProxySettings{{ProxyRule{w.stub.url(), "http_proxy", ProxyScope::http}}, std::nullopt};
       r.url = "http://files.lumora.test/file";
       r.headers = {credential()};
     },
     HttpFailure::refused, Refusal::credential_in_clear,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.error, kCredentialInClear);
       EXPECT_TRUE(w.stub.targets().empty());
     }},
    {"without a credential the same request goes out, through the proxy",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       o.schemes = Schemes::http_or_https;
       o.proxies = ProxySettings{{ProxyRule{w.stub.url(), "http_proxy", ProxyScope::http}}, std::nullopt};
       r.url = "http://files.lumora.test/file";
     },
     HttpFailure::none, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.head.status, 502);  // the stand-in's answer
       // Plain http through a proxy is sent as a GET with the full address, whereas https asks for
       // a tunnel by host and port. The 502 is a status like any other and no failure of the
       // transfer.
       EXPECT_EQ(w.stub.targets(), (std::vector<std::string>{"GET http://files.lumora.test/file"}));
     }},
    {"an https address redirected to plain http is refused under HTTPS only",
     [](World& w, HttpOptions&, HttpRequest& r) {
       w.redirect("/down", "http://127.0.0.1:" + std::to_string(w.host.port()) + "/file");
       r.url = w.url("/down");
     },
     HttpFailure::refused, Refusal::redirect_scheme,
     [](const World& w, const HttpResult& result) {
       // The 302 itself is not handed over as the result's head, and the count of one shows that
       // the client stopped before following it.
       EXPECT_FALSE(result.head_given);
       EXPECT_EQ(w.host.request_count(), 1u);
     }},
    {"plain http is refused as the address itself under HTTPS only",
     [](World& w, HttpOptions&, HttpRequest& r) {
       r.url = "http://127.0.0.1:" + std::to_string(w.host.port()) + "/file";
     },
     HttpFailure::refused, Refusal::scheme,
     [](const World& w, const HttpResult&) { EXPECT_EQ(w.host.request_count(), 0u); }},
    {"redirects beyond the limit fail",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       // The route points to itself, so only the limit can end the chain: with a limit of 3 the
       // fourth answer is one redirect too many.
       w.redirect("/loop", "/loop");
       o.redirect_limit = 3;
       r.url = w.url("/loop");
     },
     HttpFailure::request, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.error, kTooManyRedirects);
       EXPECT_EQ(w.host.request_count(), 4u);  // the first and three redirects
     }},
    {"a body that falls silent ends at the stall limit",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       fakes::Reply silent{200, std::string(10000, 'x')};
       silent.chunk_size = 100;
       // The pause is far longer than both the 1 s stall limit and the 5 s allowed for the case,
       // so neither the next chunk nor the end of the body can be what finishes it.
       silent.chunk_pause = 30s;
       w.host.route("/silent", silent);
       o.stall_limit = 1s;
       r.url = w.url("/silent");
     },
     HttpFailure::body, Refusal::none,
     [](const World&, const HttpResult& result) {
       // The flag tells a silent peer from other failures in the body, which share
       // HttpFailure::body.
       EXPECT_TRUE(result.stalled);
       EXPECT_EQ(result.error, stalled_text(1s));
     },
     5s},
    {"a proxy from the environment carries the request",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       w.tunnel = std::make_unique<fakes::ConnectProxy>(true);
       w.variables = std::make_unique<fakes::ProxyVariables>(w.tunnel->url());
       // With no settings at all the client reads the environment. The empty settings from
       // options() would instead mean that there is no proxy.
       o.proxies.reset();
       r.url = w.url("/file");
     },
     HttpFailure::none, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.head.status, 200);
       EXPECT_EQ(w.tunnel->targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(w.host.port())}));
     }},
    {"without a proxy rule the system's lookup (the host's hook) names the proxy",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       w.tunnel = std::make_unique<fakes::ConnectProxy>(true);
       // The rule list is empty, so the lookup function is asked. It holds its own copy of the
       // proxy's address and gives it for whatever address is looked up.
       o.proxies = ProxySettings{{}, std::nullopt, [proxy = w.tunnel->url()](const std::string&) {
                                   return std::optional<std::string>(proxy);
                                 }};
       r.url = w.url("/file");
     },
     HttpFailure::none, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_EQ(result.head.status, 200);
       EXPECT_EQ(w.tunnel->targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(w.host.port())}));
     }},
    {"an extra authority joins the system's and is trusted",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       w.host.write_ca_file(w.sandbox.path("extra.pem"));
       Result<std::string> bundle = system_roots_with(w.sandbox.path("extra.pem"));
       ASSERT_TRUE(bundle.ok()) << bundle.error();
       // The margin of 10000 bytes shows that the bundle holds far more than the added
       // certificate.
       EXPECT_GT(bundle->size(), w.host.ca().ca_pem.size() + 10000) << "the system's roots come first";
       o.trust.ca_pem = std::move(bundle).value();
       r.url = w.url("/file");
     },
     HttpFailure::none, Refusal::none, [](const World&, const HttpResult& r) { EXPECT_EQ(r.head.status, 200); }},
    {"a CA file is trusted in place of the system's roots",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       w.host.write_ca_file(w.sandbox.path("ca.pem"));
       // A whole new Trust also drops the PEM text set by options(), so success here depends on
       // the file alone.
       o.trust = Trust{w.sandbox.path("ca.pem"), std::nullopt};
       r.url = w.url("/file");
     },
     HttpFailure::none, Refusal::none, [](const World&, const HttpResult& r) { EXPECT_EQ(r.head.status, 200); }},
    {"an unknown authority is refused",
     [](World& w, HttpOptions& o, HttpRequest& r) {
       // Without the test CA the handshake fails before any request is sent, so the host counts
       // none.
       o.trust = Trust{};
       r.url = w.url("/file");
     },
     HttpFailure::request, Refusal::none,
     [](const World& w, const HttpResult& result) {
       EXPECT_FALSE(result.error.empty());
       EXPECT_EQ(w.host.request_count(), 0u);
     }},
    {"the stop ends a request that waits for its answer",
     [](World& w, HttpOptions&, HttpRequest& r) {
       fakes::Reply hanging{200, "late"};
       hanging.head_delay = 30s;
       w.host.route("/hang", hanging);
       r.url = w.url("/hang");
       // Waits until the host has the request, then a little longer, so the stop falls in the wait
       // for the head and not in the connecting. The head would take 30 s, but the case allows 1 s
       // in total.
       w.stopper = std::thread([&w] {
         while (w.host.request_count() == 0) std::this_thread::sleep_for(5ms);
         std::this_thread::sleep_for(100ms);
         w.stop = true;
       });
     },
     HttpFailure::stopped, Refusal::none, [](const World&, const HttpResult&) {}, 1s},
};

TEST(HttpClientCases, OnLoopback) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new World for each case keeps routes, request counts and proxy variables from leaking into
    // the next one.
    World world;
    HttpOptions options = world.options();
    HttpRequest request;
    c.arrange(world, options, request);
    std::string body;
    request.on_chunk = [&](std::string_view chunk) -> Status {
      body.append(chunk);
      return {};
    };
    // Started after arrange, so that setting up proxies and files does not count against the
    // limit.
    const auto start = Clock::now();
    const HttpResult result = HttpClient(std::move(options)).send(request);
    EXPECT_LT(Clock::now() - start, c.within);
    EXPECT_EQ(result.failure, c.failure) << result.error;
    EXPECT_EQ(result.refusal, c.refusal);
    // Answers with another status, such as the stub's 502, bring a body of their own and are left
    // out.
    if (c.failure == HttpFailure::none && result.head.status == 200) {
      EXPECT_EQ(body, "the body");
    }
    c.check(world, result);
  }
}

}  // namespace
}  // namespace lumora::download
