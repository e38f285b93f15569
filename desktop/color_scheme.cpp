/*
 * Stateless conversions that turn a portal's number or GTK's theme settings into light or dark. A
 * portal value passes through portal_number and then scheme_from_portal; effective_scheme lets
 * that answer, when there is one, override the GTK side.
 */
#include "desktop/color_scheme.h"

#include <cctype>
#include <string>

namespace lumora::desktop {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view scheme_name(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

std::optional<ColorScheme> scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColorScheme::dark;
  if (value == 2) return ColorScheme::light;
  return std::nullopt;
}

std::optional<std::uint32_t> portal_number(GVariant* value) {
  if (!value) return std::nullopt;
  // One reference is held at a time: this one keeps the caller's value untouched, and each opened
  // level takes its place, so the single unref after the loop balances every exit.
  GVariant* current = g_variant_ref(value);
  std::optional<std::uint32_t> number;
  // A broken peer could nest without end; real replies nest twice at most.
  for (int depth = 0; depth < 8; ++depth) {
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) {
      number = g_variant_get_uint32(current);
      break;
    }
    if (!g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) break;
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  g_variant_unref(current);
  return number;
}

ColorScheme scheme_from_gtk_theme(std::string_view theme_name, bool prefer_dark, std::string_view gtk_theme_env) {
  if (prefer_dark) return ColorScheme::dark;
  const std::string theme = lower(gtk_theme_env.empty() ? theme_name : gtk_theme_env);
  // The theme is already in lower case, so "Adwaita-Dark" matches "-dark", while "Darkish" matches
  // neither suffix and counts as light.
  const auto ends_with = [&](std::string_view suffix) { return theme.size() >= suffix.size() && theme.ends_with(suffix); };
  return ends_with("-dark") || ends_with(":dark") ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme effective_scheme(std::optional<ColorScheme> portal, ColorScheme gtk) { return portal.value_or(gtk); }

}  // namespace lumora::desktop
