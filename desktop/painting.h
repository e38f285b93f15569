// How WebKit paints the page. It paints with Skia on GL by default. On a
// computer without a GPU that GL is Mesa's software rasterizer, where WebKit's
// GL painting threads gain nothing over Skia's CPU painting and have crashed
// the page's process (a fault inside swrast_dri.so), so where there is no GPU
// render node the page is painted on the CPU. A value the user set wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumora::desktop {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr std::string_view kRenderNodeFolder = "/dev/dri";

// Whether the folder holds a GPU render node ("renderD128" …).
bool has_render_node(const std::filesystem::path& folder);

// The value to give kCpuPaintingVariable, or nothing to leave WebKit's own
// choice: `current` is the variable's value when it is set.
std::optional<std::string_view> cpu_painting_value(std::optional<std::string_view> current, bool render_node);

// Sets the variable in this process's environment, which WebKit's web
// process inherits. Call before any thread starts: setenv is not safe beside
// other threads.
void choose_painting();

}  // namespace lumora::desktop
