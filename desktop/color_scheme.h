// The desktop's own light or dark preference, which the page's "System" theme
// follows. It cannot be read back from WebKit: WebKitGTK answers
// prefers-color-scheme from GTK's process-wide dark preference, and the
// native window theme sets that preference itself, so after one choice of
// Dark the web view would report dark for good. The host reads the source
// instead: the settings portal's colour scheme where a portal answers, else
// the GTK theme the session started with.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace lumora::desktop {

enum class ColorScheme { light, dark };

inline constexpr std::string_view kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kPortalSettingsInterface = "org.freedesktop.portal.Settings";
inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr std::string_view kColorSchemeKey = "color-scheme";

// The page event that carries a change ("light" or "dark").
inline constexpr std::string_view kColorSchemeEvent = "desktop-color-scheme-changed";

std::string_view scheme_name(ColorScheme scheme);

// The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) and
// anything else say nothing.
std::optional<ColorScheme> scheme_from_portal(std::uint32_t value);

// The portal's reply or signal value as an unsigned number. Read() wraps the
// value in one variant more than ReadOne() and the signal do, so every
// variant level is opened; anything but a "u" inside gives nothing.
std::optional<std::uint32_t> portal_number(GVariant* value);

// The GTK theme's side: dark when the application-wide dark preference was on
// at start (settings.ini), or when the theme is a dark one ("Adwaita-dark",
// or a "Name:dark" variant). GTK_THEME, when set, names the theme in place of
// the setting, as GTK itself does.
ColorScheme scheme_from_gtk_theme(std::string_view theme_name, bool prefer_dark, std::string_view gtk_theme_env);

// What the page follows: the portal's answer when it gave one, else GTK's.
ColorScheme effective_scheme(std::optional<ColorScheme> portal, ColorScheme gtk);

// Starts following the desktop preference (main thread, once): reads the GTK
// theme now, before any window theme has been set, and asks the session bus's
// settings portal without blocking. `on_change` runs on the main thread when
// the effective scheme changes.
void watch_color_scheme(std::function<void(ColorScheme)> on_change);

// The effective scheme now; callable from any thread.
ColorScheme current_color_scheme();

}  // namespace lumora::desktop
