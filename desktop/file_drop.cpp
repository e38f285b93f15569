/*
 * Builds the payload of a file drag event and opens the page's scope to single files. A path that
 * cannot be resolved is skipped without failing the others.
 */
#include "desktop/file_drop.h"

#include <sys/stat.h>

namespace lumora::desktop {

namespace fs = std::filesystem;

OrderedJson file_drag_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  OrderedJson payload = OrderedJson::object();
  payload["type"] = std::string(type);
  payload["paths"] = paths;
  OrderedJson position = OrderedJson::object();
  position["x"] = x;
  position["y"] = y;
  payload["position"] = std::move(position);
  return payload;
}

std::vector<std::string> grant_import_files(ScopeState& scope, const std::vector<std::string>& paths) {
  std::vector<std::string> granted;
  for (const std::string& path : paths) {
    Result<fs::path> canonical = canonical_target(fs::path(path));
    if (!canonical.ok()) continue;
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    scope.allow_file(canonical.value());
    // The grant is for the canonical path, but the caller gets back the spelling it gave, links
    // included.
    granted.push_back(path);
  }
  return granted;
}

}  // namespace lumora::desktop
