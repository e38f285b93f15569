// Finding the user's tools the way their terminal would: one search path made
// of the login shell's PATH (its profile adds version managers and TeX), our
// own PATH, the usual user tool folders and the nvm version folders. The
// environment report finds and runs every program through it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::desktop::environment {

// Each try of the login shell; a profile that waits for input is cut off.
inline constexpr std::chrono::seconds kShellProbeLimit{5};
// A tool's version query; one that hangs counts as missing.
inline constexpr std::chrono::seconds kQueryLimit{10};

// The login shell's PATH from what it printed: the last line holding a "/",
// trimmed, so a banner from the profile is passed over.
std::optional<std::string> path_from_probe(std::string_view output);

// The 12 folders where users' tools usually live, whether or not they exist.
// The last is the newest TeX Live under `texlive_root` for this processor.
std::vector<std::filesystem::path> well_known_bin_dirs(const std::filesystem::path& home,
                                                       const std::filesystem::path& texlive_root,
                                                       std::string_view machine);

// The bin folders of the Node.js versions nvm installed, newest first, the
// default alias's in front; not checked for existence.
std::vector<std::filesystem::path> node_toolchain_bin_dirs(const std::filesystem::path& home);

// Existing folders only, each once (a trailing "/" does not make another),
// joined with ":"; the empty text when an entry holds ":" itself.
std::string filter_join(const std::vector<std::string>& entries);

struct PathInputs {
  std::filesystem::path home;
  std::filesystem::path shell;
  std::string process_path;
  std::filesystem::path texlive_root = "/usr/local/texlive";
  std::string machine;
  std::chrono::milliseconds probe_limit = kShellProbeLimit;
};

// The merged search path, computed afresh.
std::string compute_effective_path(const PathInputs& inputs);

// The merged search path of this process, computed on first use (from the
// login shell, our PATH and `home`) and kept for the process's life.
const std::string& effective_path(const std::filesystem::path& home);

// How the report finds and runs tools.
struct ToolSearch {
  std::string path;             // the search path
  std::filesystem::path home;   // where programs run
  const runtime::ShutdownSignal* shutdown = nullptr;
  std::chrono::milliseconds limit = kQueryLimit;
};

// The first executable regular file of that name in the search path.
std::optional<std::filesystem::path> find_tool(std::string_view name, const ToolSearch& search);

// The program's standard output, trimmed, when it exits with status 0 within
// the limit and printed something; nothing otherwise.
std::optional<std::string> run_stdout(const std::string& program, const std::vector<std::string>& args,
                                      const ToolSearch& search);

// Up to the first line break, trimmed.
std::string first_line(std::string_view text);

}  // namespace lumora::desktop::environment
