/*
 * Looks for a render node once and, when there is none, gives a value to each listed variable that
 * the environment lacks.
 */
#include "desktop/painting.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace lumora::desktop {

namespace fs = std::filesystem;

bool has_render_node(const fs::path& folder) {
  // With the error code form, a missing or unreadable folder ends the loop without throwing and
  // counts as having no render node.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::optional<std::string_view> software_painting_value(std::optional<std::string_view> current, bool render_node) {
  // A variable that is set but empty still has a value here, so it too is left alone.
  if (current || render_node) return std::nullopt;
  return "1";
}

void choose_painting() {
  const bool render_node = has_render_node(fs::path(kRenderNodeFolder));
  for (std::string_view variable : kSoftwarePaintingVariables) {
    const std::string name(variable);
    const char* current = std::getenv(name.c_str());
    const std::optional<std::string_view> value =
        software_painting_value(current ? std::optional<std::string_view>(current) : std::nullopt, render_node);
    if (value) setenv(name.c_str(), std::string(*value).c_str(), 0);
  }
}

}  // namespace lumora::desktop
