// A new project made from a private template: the template is checked
// against the revision the user saw, the destination is checked and its
// parents made, the files are copied into a hidden staging folder beside the
// destination, the template is checked again, the staging folder is moved to
// the destination's name (never over anything there) and the new folder is
// registered. A failure or a crash leaves the destination absent or complete.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/projects/registry.h"
#include "core/templates/library.h"

namespace lumora::templates {

// The points of a creation at which a test may stop the process (see
// core/base/crash_point.h), in the order a creation reaches them.
inline constexpr std::array<std::string_view, 3> kCreationCrashPoints = {
    "template-copying",     // the first file is in the staging folder
    "template-renamed",     // the project has its name, not yet registered
    "template-registered",  // the project is registered, not yet answered
};

struct TemplateProject {
  projects::Project project;
  std::string main_file;
};
void to_json(OrderedJson& json, const TemplateProject& created);

Result<TemplateProject> create_project(const Backend& backend, std::string_view id, std::string_view revision,
                                       const std::filesystem::path& destination, const CopyOptions& copy = {});

}  // namespace lumora::templates
