/*
 * Covers the start-up choices: command-line flags, the folders derived from them and the host's
 * environment, and the application id. They build on each other, as the chosen data folder decides
 * where web data goes and which id is used. The functions take their surroundings as arguments, so
 * fixed strings replace the real environment.
 */
#include "desktop/options.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace lumora::desktop {
namespace {

TEST(Options, DefaultsAndFlags) {
  Result<Options> none = parse_options({}, "/work");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->automation);
  EXPECT_FALSE(none->data_dir.has_value());

  Result<Options> both = parse_options({"--automation", "--data-dir", "/tmp/d"}, "/work");
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_TRUE(both->automation);
  EXPECT_EQ(both->data_dir, std::filesystem::path("/tmp/d"));

  // The form with an equals sign works as well, and a relative folder is resolved against the
  // working directory in the second argument.
  Result<Options> joined = parse_options({"--data-dir=rel/dir"}, "/work");
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->data_dir, std::filesystem::path("/work/rel/dir"));
}

TEST(Options, Mistakes) {
  EXPECT_EQ(parse_options({"--data-dir"}, "/").error(), "--data-dir needs a folder");
  // An empty value counts as missing and does not fall back to the default.
  EXPECT_EQ(parse_options({"--data-dir="}, "/").error(), "--data-dir needs a folder");
  EXPECT_EQ(parse_options({"--verbose"}, "/").error(), "Unknown option: --verbose");
}

TEST(BackendConfigFromHost, DataFolderHomeAndTemp) {
  Result<BackendConfig> xdg = resolve_backend_config(std::nullopt, "/home/u/.local/share", "/home/u", "/tmp");
  ASSERT_TRUE(xdg.ok());
  EXPECT_EQ(xdg->data_dir, "/home/u/.local/share/com.lumora.desktop");
  EXPECT_EQ(xdg->home_dir, "/home/u");
  EXPECT_EQ(xdg->temp_dir, "/tmp");

  // An explicit folder is used as it is, without the application's name added, and the empty
  // second argument does not matter.
  Result<BackendConfig> chosen = resolve_backend_config(std::filesystem::path("/srv/lumora"), "", "/home/u", "/tmp");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->data_dir, "/srv/lumora");
  EXPECT_EQ(web_data_dir(chosen.value()), "/srv/lumora/webkit");

  // With that argument empty, the default is built from home as .local/share.
  Result<BackendConfig> no_xdg = resolve_backend_config(std::nullopt, "", "/home/u", "/tmp");
  EXPECT_EQ(no_xdg->data_dir, "/home/u/.local/share/com.lumora.desktop");
}

TEST(BackendConfigFromHost, NoHomeIsAnError) {
  // A usable data location does not make up for a missing home.
  EXPECT_EQ(resolve_backend_config(std::nullopt, "/x", "", "/tmp").error(), kNoHomeDirectory);
}

TEST(ApplicationId, OneApplicationPerDataFolder) {
  const std::filesystem::path fallback = "/home/u/.local/share/com.lumora.desktop";
  // The default folder keeps the plain id; the next line shows that a trailing slash does not
  // count as a different folder.
  EXPECT_EQ(application_id(fallback, fallback), kApplicationId);
  EXPECT_EQ(application_id("/home/u/.local/share/com.lumora.desktop/", fallback), kApplicationId);

  const std::string a = application_id("/srv/a", fallback);
  EXPECT_EQ(a, application_id("/srv/a/", fallback));
  // Spellings of one folder must agree, or the same data could be opened under two ids.
  EXPECT_EQ(a, application_id("/srv/x/../a", fallback));
  EXPECT_NE(a, application_id("/srv/b", fallback));
  // A valid bus name: dot-separated elements of letters, digits and '_', none
  // starting with a digit.
  EXPECT_TRUE(a.starts_with("com.lumora.desktop.d")) << a;
  // The fixed "d" keeps the last element from starting with a digit, whatever the 16 characters
  // after it are.
  EXPECT_EQ(a.size(), std::string_view("com.lumora.desktop.d").size() + 16) << a;
  EXPECT_TRUE(g_application_id_is_valid(a.c_str())) << a;
}

}  // namespace
}  // namespace lumora::desktop
