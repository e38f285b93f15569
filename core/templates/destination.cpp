/*
 * Splits, compares and rejoins paths purely as text, never touching the file system; path_segments
 * keeps ".." so that destination_segments can find and refuse it.
 */
#include "core/templates/destination.h"

#include <algorithm>

namespace lumora::templates {

Segments path_segments(std::string_view path) {
  Segments out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

Result<Segments> destination_segments(std::string_view destination) {
  Segments segments = path_segments(destination);
  if (!destination.starts_with('/') || std::find(segments.begin(), segments.end(), "..") != segments.end())
    return fail(ErrorCode::invalid_argument, std::string(kDestinationNotAbsolute));
  return segments;
}

bool at_or_under(const Segments& path, const Segments& folder) {
  // The size test must come first, since std::equal reads folder.size() elements from `path`. An
  // empty folder, the root, contains every path.
  return path.size() >= folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

std::filesystem::path segments_path(const Segments& segments, std::size_t count) {
  std::string text;
  // A count beyond the end is cut to the segments present, and 0 gives "/".
  for (std::size_t i = 0; i < count && i < segments.size(); ++i) text += "/" + segments[i];
  return text.empty() ? std::filesystem::path("/") : std::filesystem::path(text);
}

}  // namespace lumora::templates
