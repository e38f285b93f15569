/*
 * Turns a request path under the file prefix into an image response. The path is percent-decoded,
 * checked against the scope, matched to an image type by its extension, then opened and read whole
 * into memory. A failure at any of these steps ends in the same 404, so the page cannot tell a
 * missing file from a forbidden one.
 */
#include "desktop/file_route.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "desktop/assets.h"

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

RouteResponse not_found() {
  return RouteResponse{404, "Not found", {{"Content-Type", "text/plain; charset=utf-8"}}};
}

// A file that changes on disk (a crop) must be read again, and a file that
// is opened as a page must not run anything.
std::vector<std::pair<std::string, std::string>> image_headers(std::string_view type) {
  // An SVG can carry scripts; this policy and its bare `sandbox` stop them when the image is
  // opened by itself, while inline styles and data images still work.
  return {{"Content-Type", std::string(type)},
          {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"},
          {"Content-Security-Policy", "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox"}};
}

}  // namespace

bool is_file_route(std::string_view request_path) { return request_path.starts_with(kFileRoutePrefix); }

Result<fs::path> file_route_path(std::string_view request_path) {
  if (!is_file_route(request_path)) return fail("Not a file route");
  // The prefix has 8 characters, so the cut is at 7: "/__file/home/a.png" gives "/home/a.png".
  const std::string_view encoded = request_path.substr(kFileRoutePrefix.size() - 1);  // keeps the leading "/"
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must be there: "%4" at the end of the path fails, "%41" passes.
      if (i + 2 >= encoded.size()) return fail("Invalid escape in file route");
      const int hi = hex_value(encoded[i + 1]);
      const int lo = hex_value(encoded[i + 2]);
      if (hi < 0 || lo < 0) return fail("Invalid escape in file route");
      // "%20" gives 2 * 16 + 0 = 32, a space.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL would end the C string given to the system early, so it is refused whether raw or
    // written as "%00".
    if (c == '\0') return fail("Invalid file route");
    decoded.push_back(c);
  }
  return fs::path(decoded);
}

std::string_view served_image_type(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".webp") return "image/webp";
  return "";
}

RouteResponse serve_file_route(std::string_view request_path, const ScopeState& scope) {
  Result<fs::path> path = file_route_path(request_path);
  if (!path.ok()) return not_found();
  Result<fs::path> canonical = scope.check(path.value());
  if (!canonical.ok()) return not_found();
  // The type comes from the canonical path, so a link named "a.png" that leads to a text file is
  // not served.
  const std::string_view type = served_image_type(canonical.value());
  if (type.empty()) return not_found();
  // The canonical path has no link left in it; one swapped in since is refused.
  const int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return not_found();
  struct stat st {};
  // Asked of the open descriptor, so the checks are about the very file that is read. A file of
  // exactly the maximum size still passes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxServedFileBytes) {
    ::close(fd);
    return not_found();
  }
  std::string body;
  body.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return not_found();
    }
    if (n == 0) break;
    body.append(buffer.data(), static_cast<std::size_t>(n));
    // The file may have grown since fstat, so the limit is applied again to what was really read.
    if (body.size() > kMaxServedFileBytes) {
      ::close(fd);
      return not_found();
    }
  }
  ::close(fd);
  return RouteResponse{200, std::move(body), image_headers(type)};
}

}  // namespace lumora::desktop
