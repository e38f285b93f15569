// The environment report: what this computer has and lacks for writing with
// the agent (a TeX distribution, the agent's program with Node.js and npm,
// the agent's login, free disk space), the download mirrors and the issues
// to fix. It never fails: whatever cannot be found shows as null, false or 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "desktop/environment/tool_lookup.h"

namespace lumora::desktop::environment {

inline constexpr std::uint64_t kTexBytesWindows = 2147483648ull;  // 2 GiB
inline constexpr std::uint64_t kTexBytesMacos = 8589934592ull;    // 8 GiB
inline constexpr std::uint64_t kTexBytesOther = 6442450944ull;    // 6 GiB
inline constexpr std::uint64_t kCodexBytes = 314572800ull;        // 300 MiB

struct DiskSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // available to the user
};

struct OsInfo {
  std::string platform;
  std::string arch;
  std::string version;
  std::string home_dir;
  std::string downloads_dir;
};

struct TexInfo {
  bool installed = false;
  std::optional<std::string> distribution;
  std::vector<std::string> engines;
  std::optional<std::string> version;
  std::optional<std::string> bin_dir;
  // The Type 1 fonts of the T1 encoding (Debian's cm-super): without them a
  // document with T1 fonts gets bitmap fonts, made on its first compile at
  // length. Unknown (null) without kpsewhich.
  std::optional<bool> cm_super;
};

// A font only the full cm-super set has (12 pt roman of the T1 encoding).
inline constexpr std::string_view kCmSuperProbe = "sfrm1200.pfb";

struct CodexInfo {
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool logged_in = false;
  bool configured = false;
  std::optional<std::string> config_path;
  std::optional<std::string> node_version;
  std::optional<std::string> npm_version;
  std::optional<std::string> npm_registry;
  std::optional<std::string> node_path;
  std::optional<std::string> npm_path;
};

struct DiskInfo {
  std::string path;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t required_bytes = 0;
  bool sufficient = true;
};

struct Mirror {
  std::string id;
  std::string label;
  std::string region;
  std::string mactex_url;
  std::string texlive_installer_url;
  std::string miktex_url;
  std::string npm_registry;
  std::string node_dist_url;
};

struct EnvironmentReport {
  OsInfo os;
  TexInfo tex;
  CodexInfo codex;
  DiskInfo disk;
  std::vector<Mirror> mirrors;
  std::uint64_t tex_required_bytes = 0;
  std::uint64_t codex_required_bytes = 0;
  std::vector<std::string> issues;
};

void to_json(OrderedJson& json, const OsInfo& info);
void to_json(OrderedJson& json, const TexInfo& info);
void to_json(OrderedJson& json, const CodexInfo& info);
void to_json(OrderedJson& json, const DiskInfo& info);
void to_json(OrderedJson& json, const Mirror& mirror);
void to_json(OrderedJson& json, const EnvironmentReport& report);

// The three download mirrors, in this order: two university mirrors in China,
// then the official services.
const std::vector<Mirror>& mirror_table();

// Everything the report looks at, so that a test can set up a whole machine.
struct Machine {
  std::string platform;             // "linux"
  std::string arch;                 // uname -m
  std::string os_version;           // the distribution's name, else "Linux"
  std::filesystem::path home;
  std::filesystem::path downloads;
  ToolSearch search;                // the merged search path (tool_lookup.h)
  // Where TeX engines are looked for after the search path: fixed folders,
  // then every year's bin folders of a TeX Live installation, newest first.
  std::vector<std::filesystem::path> engine_folders;
  std::filesystem::path texlive_root;
  // Where the agent's program is looked for after the search path (the
  // usual user tool folders and the nvm folders follow).
  std::vector<std::filesystem::path> codex_folders;
  std::function<std::optional<DiskSpace>(const std::filesystem::path&)> measure;
};

EnvironmentReport build_report(const Machine& machine, const std::optional<std::string>& base_dir);

// The TeX engine's program: the search path, then the engine folders.
std::optional<std::filesystem::path> find_engine(std::string_view name, const Machine& machine);

// "texlive", "miktex", "mactex" from the pdflatex path (lower-cased), else
// "texlive" when its version line names TeX Live; else none.
std::optional<std::string> tex_distribution(const std::filesystem::path& pdflatex,
                                            const std::optional<std::string>& version);

// PRETTY_NAME of an os-release file's text, else NAME, else none.
std::optional<std::string> os_release_name(std::string_view text);

// This computer (report_linux.cpp): statvfs, os-release, the XDG download
// folder, the TeX Live folders.
Machine this_machine(const std::filesystem::path& home, const runtime::ShutdownSignal* shutdown);
// The volume holding `path`: the folder itself, else its parent.
std::optional<DiskSpace> free_space(const std::filesystem::path& path);

}  // namespace lumora::desktop::environment
