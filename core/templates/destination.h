// The lexical rules for the folder a new project is made in. Paths are
// compared as whole normalised segments ("" and "." dropped), so
// "~/.dazazuridur/./templates/x" is inside the library and "/a/bc" is not
// under "/a/b".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::templates {

inline constexpr std::string_view kDestinationNotAbsolute = "Destination must be an absolute project path";
inline constexpr std::string_view kInsideLibrary = "Choose a destination outside the template library";
inline constexpr std::string_view kInvalidDestination = "Invalid destination";
inline constexpr std::string_view kInvalidDestinationParent = "Invalid destination parent";

using Segments = std::vector<std::string>;

// The segments of a path, without empty and "." ones.
Segments path_segments(std::string_view path);

// The segments of a destination, which must be absolute and hold no "..".
Result<Segments> destination_segments(std::string_view destination);

// Whether `path` is `folder` or lies under it.
bool at_or_under(const Segments& path, const Segments& folder);

// "/" and the segments joined by "/".
std::filesystem::path segments_path(const Segments& segments, std::size_t count);

}  // namespace lumora::templates
