// How WebKit paints the page. It paints with Skia on GL and composites the
// page's layers with GL by default. On a computer without a GPU that GL is
// Mesa's software rasterizer: WebKit's GL painting threads gain nothing over
// Skia's CPU painting and have crashed the page's process (a fault inside
// swrast_dri.so), and compositing in it costs every frame a software GL pass
// (a long chat scrolled at 33 ms a frame against 21 without it; the first
// screen came 38 ms later). So where there is no GPU render node the page is
// painted on the CPU into one surface. A value the user set wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumora::desktop {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr std::string_view kNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
// Both are set to "1" where there is no render node, each unless the user set it.
inline constexpr std::string_view kSoftwarePaintingVariables[] = {kCpuPaintingVariable, kNoCompositingVariable};
inline constexpr std::string_view kRenderNodeFolder = "/dev/dri";

// Whether the folder holds a GPU render node ("renderD128" …).
bool has_render_node(const std::filesystem::path& folder);

// The value to give one of kSoftwarePaintingVariables, or nothing to leave
// WebKit's own choice: `current` is the variable's value when it is set.
std::optional<std::string_view> software_painting_value(std::optional<std::string_view> current, bool render_node);

// Sets the variables in this process's environment, which WebKit's web
// process inherits. Call before any thread starts: setenv is not safe beside
// other threads.
void choose_painting();

}  // namespace lumora::desktop
