// Files of the page's file scope served over the app scheme, for images that
// are too large to travel as data URLs ("lumora://app/__file/<absolute path>").
// Only image types are served, only inside the scope, and never as a page
// that could run scripts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "desktop/scope.h"

namespace lumora::desktop {

inline constexpr std::string_view kFileRoutePrefix = "/__file/";
inline constexpr std::uintmax_t kMaxServedFileBytes = 256u << 20;

bool is_file_route(std::string_view request_path);

// The absolute path a route names: everything after the prefix, with its
// leading "/", percent-decoded. Fails for a bad escape or a NUL byte.
Result<std::filesystem::path> file_route_path(std::string_view request_path);

// The MIME type of an image the route serves, or "" for any other file.
std::string_view served_image_type(const std::filesystem::path& path);

struct RouteResponse {
  int status = 404;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads the file a route names, when it is an image inside the scope.
// Blocking file work: call it from a worker.
RouteResponse serve_file_route(std::string_view request_path, const ScopeState& scope);

}  // namespace lumora::desktop
