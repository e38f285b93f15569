/*
 * Checks how the proxy that GIO finds is turned into a form libcurl accepts, first for fixed
 * answers and then through real lookups, whose result depends on the machine and its environment.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/system_proxy_gtk.h"

namespace lumora::desktop {
namespace {

TEST(SystemProxy, GioAnswersInLibcurlTerms) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"direct://", ""},
      {"http://proxy:3128", "http://proxy:3128"},
      {"https://proxy:443", "https://proxy:443"},
      {"socks://proxy:1080", "socks5://proxy:1080"},
      {"socks5://proxy:1080", "socks5://proxy:1080"},
      {"socks4a://proxy:1080", "socks4a://proxy:1080"},
      {"ftp://proxy:21", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(curl_proxy_from_gio(uri), expected) << uri;
}

TEST(SystemProxy, ALookupNeverFailsTheCaller) {
  // Whatever this machine's settings, the answer is a proxy URL or direct.
  const auto answer = gio_system_proxy("https://github.com/");
  if (answer) {
    EXPECT_NE(answer->find("://"), std::string::npos);
  }
  // A text that is no URL gives no proxy rather than an error the caller must handle.
  EXPECT_EQ(gio_system_proxy("not a url"), std::nullopt);
}

TEST(SystemProxy, TheEnvironmentResolverAnswersWhatIsConfigured) {
  const std::string resolver = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default());
  // Another resolver may take its answer from desktop settings instead of https_proxy, so the
  // expectations below are tried only with this one.
  if (resolver != "GLibproxyResolver") GTEST_SKIP() << "the desktop's resolver here is " << resolver;
  ::setenv("https_proxy", "http://10.0.0.1:3128", 1);
  EXPECT_EQ(gio_system_proxy("https://github.com/"), "http://10.0.0.1:3128");
  ::unsetenv("https_proxy");
  EXPECT_EQ(gio_system_proxy("https://github.com/"), std::nullopt);
}

}  // namespace
}  // namespace lumora::desktop
