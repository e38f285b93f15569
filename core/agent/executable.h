// Finding the agent program, and the setting that names it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/state.h"
#include "core/backend.h"
#include "core/base/files.h"
#include "core/base/result.h"

namespace lumora::agent {

// The agent's executable, the first of: the path saved in "codex-path.txt"
// (trimmed, used unchecked), the first `codex` in PATH, the login shell's
// answer, the platform's fixed candidates. Fails with kNotFound.
Result<std::string> executable(const Backend& backend);

// The fixed places the agent is installed to on this platform, in order:
// system folders, the npm global prefix, and folders under `home`.
std::vector<std::filesystem::path> platform_candidates(const std::filesystem::path& home,
                                                       const AgentSettings& settings);

// The saved path: the whole file trimmed; empty when it cannot be read.
std::string saved_path(const Backend& backend);

// `codex_set_path`: only an absolute path to an existing executable regular
// file, or an empty text that turns the automatic lookup back on.
Status set_path(const Backend& backend, std::string_view path);

using lumora::entry_exists;

// The host's environment with the settings' additions, for the agent's children.
std::vector<std::string> child_environment(const AgentSettings& settings);

}  // namespace lumora::agent
