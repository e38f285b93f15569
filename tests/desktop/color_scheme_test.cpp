/*
 * Checks the pure decisions behind the colour scheme, with no bus or GTK settings involved. A
 * portal reply is unwrapped to a number, the number is mapped to a scheme or to no preference, and
 * a GTK theme is judged separately. The last test combines both answers, with the portal's taking
 * precedence.
 */
#include "desktop/color_scheme.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumora::desktop {
namespace {

TEST(ColorScheme, PortalValues) {
  EXPECT_EQ(scheme_from_portal(1), ColorScheme::dark);
  EXPECT_EQ(scheme_from_portal(2), ColorScheme::light);
  EXPECT_EQ(scheme_from_portal(0), std::nullopt) << "no preference leaves it to GTK";
  EXPECT_EQ(scheme_from_portal(7), std::nullopt);
}

TEST(ColorScheme, PortalNumberOpensEveryVariantLevel) {
  struct Case {
    const char* what;
    GVariant* value;
    std::optional<std::uint32_t> expected;
  };
  // The new values have floating references, and each wrapping variant takes over the one inside
  // it.
  const Case cases[] = {
      {"ReadOne and the signal: v(u)", g_variant_new_variant(g_variant_new_uint32(1)), 1},
      {"Read: v(v(u))", g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(2))), 2},
      {"a bare number", g_variant_new_uint32(0), 0},
      {"a text", g_variant_new_variant(g_variant_new_string("dark")), std::nullopt},
      {"a signed number", g_variant_new_variant(g_variant_new_int32(1)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sinking turns the floating reference into one the test owns, which the unref below gives
    // back.
    g_variant_ref_sink(c.value);
    EXPECT_EQ(portal_number(c.value), c.expected);
    g_variant_unref(c.value);
  }
  EXPECT_EQ(portal_number(nullptr), std::nullopt);

  // Nesting beyond any real reply gives up rather than looping.
  GVariant* deep = g_variant_new_uint32(1);
  // Each wrapper owns the previous level, so a single unref of the outermost one frees all 21
  // values.
  for (int i = 0; i < 20; ++i) deep = g_variant_new_variant(deep);
  g_variant_ref_sink(deep);
  EXPECT_EQ(portal_number(deep), std::nullopt);
  g_variant_unref(deep);
}

TEST(ColorScheme, GtkTheme) {
  struct Case {
    const char* theme;
    bool prefer_dark;
    const char* env;
    ColorScheme expected;
  };
  // The cases show a "-dark" ending matched in either letter case, while "darkness" does not
  // count. A ":dark" variant in the environment value also selects dark.
  const Case cases[] = {
      {"Adwaita", false, "", ColorScheme::light},
      {"Adwaita-dark", false, "", ColorScheme::dark},
      {"Yaru-Dark", false, "", ColorScheme::dark},
      {"Adwaita", true, "", ColorScheme::dark},
      {"Adwaita", false, "Adwaita:dark", ColorScheme::dark},
      {"Adwaita-dark", false, "Adwaita", ColorScheme::light},  // GTK_THEME names the theme in place of the setting
      {"darkness", false, "", ColorScheme::light},
      {"", false, "", ColorScheme::light},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scheme_from_gtk_theme(c.theme, c.prefer_dark, c.env), c.expected) << c.theme << " " << c.env;
  }
}

TEST(ColorScheme, ThePortalWinsWhenItAnswers) {
  EXPECT_EQ(effective_scheme(ColorScheme::light, ColorScheme::dark), ColorScheme::light);
  EXPECT_EQ(effective_scheme(ColorScheme::dark, ColorScheme::light), ColorScheme::dark);
  EXPECT_EQ(effective_scheme(std::nullopt, ColorScheme::dark), ColorScheme::dark);
  EXPECT_EQ(scheme_name(ColorScheme::dark), "dark");
  EXPECT_EQ(scheme_name(ColorScheme::light), "light");
}

}  // namespace
}  // namespace lumora::desktop
