// Finding the uv program and asking it for its version.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"

namespace lumora::uv {

// A version query that has not answered by then counts as uv missing.
inline constexpr std::chrono::seconds kQueryLimit{10};

struct UvStatus {
  bool installed = false;
  std::optional<std::string> binary_path;
  std::optional<std::string> version;
};
void to_json(OrderedJson& json, const UvStatus& status);

// System folders searched after PATH and the home folder's own.
std::vector<std::filesystem::path> system_uv_candidates();

// The user's own uv first: an executable "uv" on `path_value`; else the first
// that exists of ~/.cargo/bin/uv, ~/.local/bin/uv and `system`; else the bare
// name "uv", left to the system's search when it is started.
std::string find_uv_binary(const std::filesystem::path& home, std::string_view path_value,
                           const std::vector<std::filesystem::path>& system);
// With the process's PATH, the backend's home folder and the system folders.
std::string find_uv_binary(const Backend& backend);

// Runs `program --version` (at most kQueryLimit, stopped at shutdown):
// installed when it exits with status 0, its trimmed output the version.
UvStatus uv_status(const std::string& program, const Backend& backend);

// The process's PATH, or the empty text.
std::string process_path();

}  // namespace lumora::uv
