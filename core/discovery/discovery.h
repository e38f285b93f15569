// Default project discovery: the LaTeX projects that live in the system's
// default project folders, offered by the project picker before they are
// registered. Reads the disk only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::discovery {

inline constexpr std::string_view kFailedToReadDefaultDirectory = "Failed to read default project directory: ";

// The product's own folder inside the documents folder, looked into first.
inline constexpr std::string_view kProductFolderName = "Lumora";
// The folders of earlier names, looked into afterwards, in this order.
inline constexpr std::array<std::string_view, 3> kFormerFolderNames = {"Scrivora", "codex-lumora", "Codex-Lumora"};

// Files whose modification counts as activity in a project, relative to it.
inline constexpr std::array<std::string_view, 6> kActivityMarkers = {
    "main.tex",
    "document.tex",
    ".lumora/build/main.pdf",
    ".dazazuridur/history/.git/logs/HEAD",
    ".dazazuridur/history/logs/HEAD",
    ".radeverovuru/history.git/.git/refs/heads/master",
};

struct ProjectCandidate {
  std::string path;
  std::string name;
  std::uint64_t last_modified = 0;  // milliseconds since the Unix epoch; 0 when unknown
  bool has_main_tex = false;
};

// {"path", "name", "last_modified", "has_main_tex"}.
void to_json(OrderedJson& json, const ProjectCandidate& candidate);

// Every candidate folder, newest activity first. Blocking.
Result<std::vector<ProjectCandidate>> list_default_projects(const Backend& backend);

// Every default project folder in the order discovery looks into them:
// "Lumora" in each documents folder, then the former names in each.
std::vector<std::filesystem::path> default_folders(const std::filesystem::path& home);

// The product's own folders alone (one per documents folder): what the home
// screen names as the place for projects.
std::vector<std::filesystem::path> product_folders(const std::filesystem::path& home);

// The documents folders under `home`: "Documents" first, then the user's XDG
// documents folder when it is another one.
std::vector<std::filesystem::path> documents_folders(const std::filesystem::path& home);

// XDG_DOCUMENTS_DIR from `home`/.config/user-dirs.dirs, when set to a folder
// other than the home folder itself.
std::optional<std::filesystem::path> xdg_documents_dir(const std::filesystem::path& home);

}  // namespace lumora::discovery
