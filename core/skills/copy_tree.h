// Copying a skill folder into the staging folder. What a link may reach
// depends on where the folder came from: a download's links are never
// followed; an imported folder's links are followed only to places inside the
// folder the user chose, and never round a cycle. Pipes, sockets and devices
// are never opened.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/result.h"

namespace lumora::skills {

struct CopyRules {
  // Links are followed only when they lead to this canonical folder or below;
  // nothing means links are never followed.
  std::optional<std::filesystem::path> follow_links_within;
};

// Copies the contents of `src` into `dst`, creating it. Errors: "Failed to
// create dir {dst}: …", "Failed to read dir {src}: …", "Failed to copy {path}: …".
Status copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst, const CopyRules& rules);

// Whether canonical `path` is `root` or lies below it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace lumora::skills
