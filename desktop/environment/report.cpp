/*
 * Builds a snapshot of the TeX, Codex and Node tools on a machine, its disk space and the
 * resulting list of issues, and turns it into JSON for the page. Everything about the machine
 * comes in through the Machine argument: search path, folders, home and the disk measurement.
 * build_report looks for the tools first, because what is missing decides how much disk space is
 * required, and both together decide the issues. A failed lookup or program run leaves a field
 * unset instead of failing the report.
 */
#include "desktop/environment/report.h"

#include <algorithm>
#include <charconv>

#include "core/base/text.h"

namespace lumora::desktop::environment {

namespace fs = std::filesystem;

namespace {

// An unset text keeps its key with a null value, so the reader sees the same keys in every report.
OrderedJson text_or_null(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

// The error code form makes a missing or unreadable path count as false instead of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters survive and the locale plays
// no part.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Year folders of a TeX Live root ("2024"), newest first.
std::vector<fs::path> texlive_years(const fs::path& root) {
  std::vector<fs::path> years;
  std::error_code ec;
  // A missing root sets ec at once, the loop is skipped and the result is empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool year = name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (year && it->is_directory(ec)) years.push_back(it->path());
  }
  // All names have four digits under one root, so descending path order is descending year order:
  // 2024 before 2023.
  std::sort(years.begin(), years.end(), std::greater<>());
  return years;
}

// Unset when the run gives no output value or its first line is empty, so callers can read a set
// version as proof that the program answered.
std::optional<std::string> version_line(const fs::path& program, const std::vector<std::string>& args, const Machine& m) {
  std::optional<std::string> out = run_stdout(program.native(), args, m.search);
  if (!out) return std::nullopt;
  std::string line = first_line(*out);
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<fs::path> find_codex(const Machine& m) {
  if (auto found = find_tool("codex", m.search)) return found;
  // Tried in this order once the search path has failed: the machine's own Codex folders, the
  // well-known program folders, then the Node toolchains. The first regular file wins, so moving a
  // group changes which installation is reported.
  std::vector<fs::path> candidates;
  for (const fs::path& dir : m.codex_folders) candidates.push_back(dir / "codex");
  for (const fs::path& dir : well_known_bin_dirs(m.home, m.texlive_root, m.arch)) candidates.push_back(dir / "codex");
  for (const fs::path& dir : node_toolchain_bin_dirs(m.home)) candidates.push_back(dir / "codex");
  for (const fs::path& candidate : candidates) {
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

TexInfo tex_info(const Machine& m) {
  TexInfo tex;
  for (const char* engine : {"pdflatex", "xelatex", "lualatex", "tectonic"}) {
    if (find_engine(engine, m)) tex.engines.emplace_back(engine);
  }
  // Only pdflatex gives the details, whichever engines were found.
  if (std::optional<fs::path> pdflatex = find_engine("pdflatex", m)) {
    tex.version = version_line(*pdflatex, {"--version"}, m);
    if (pdflatex->has_parent_path()) tex.bin_dir = path_text_lossy(pdflatex->parent_path());
    tex.distribution = tex_distribution(*pdflatex, tex.version);
    // The kpsewhich beside pdflatex comes first, so the probe asks the same TeX installation; one
    // from the search path may belong to another.
    std::optional<fs::path> kpsewhich = pdflatex->parent_path() / "kpsewhich";
    if (!is_regular(*kpsewhich)) kpsewhich = find_tool("kpsewhich", m.search);
    // Three outcomes: unset when no kpsewhich was found, true when the probe gives a value, false
    // when it does not.
    if (kpsewhich) tex.cm_super = run_stdout(kpsewhich->native(), {std::string(kCmSuperProbe)}, m.search).has_value();
  }
  // Any engine is enough. With tectonic alone, TeX counts as installed while version, folder and
  // distribution stay unset.
  tex.installed = !tex.engines.empty();
  return tex;
}

CodexInfo codex_info(const Machine& m) {
  CodexInfo codex;
  if (std::optional<fs::path> program = find_codex(m)) {
    codex.installed = true;
    codex.path = path_text_lossy(*program);
    codex.version = version_line(*program, {"--version"}, m);
  }
  // Both flags come from files in the home folder alone, so they can be true even when no program
  // was found.
  codex.logged_in = is_regular(m.home / ".codex/auth.json");
  codex.configured = is_regular(m.home / ".codex/config.toml");
  if (codex.configured) codex.config_path = path_text_lossy(m.home / ".codex/config.toml");

  const std::optional<fs::path> node = find_tool("node", m.search);
  const std::optional<fs::path> npm = find_tool("npm", m.search);
  if (node) codex.node_path = path_text_lossy(*node);
  if (npm) codex.npm_path = path_text_lossy(*npm);
  if (node) codex.node_version = version_line(*node, {"--version"}, m);
  // Once more by bare name: the system's own search through the same path.
  if (!codex.node_version) codex.node_version = version_line("node", {"--version"}, m);
  if (npm) {
    codex.npm_version = version_line(*npm, {"--version"}, m);
    std::optional<std::string> registry = version_line(*npm, {"config", "get", "registry"}, m);
    // npm prints the word "undefined" for a setting without a value, which must not pass for a
    // registry address.
    if (registry && *registry != "undefined") codex.npm_registry = registry;
  }
  return codex;
}

}  // namespace

void to_json(OrderedJson& json, const OsInfo& info) {
  json = OrderedJson::object();
  json["platform"] = info.platform;
  json["arch"] = info.arch;
  json["version"] = info.version;
  json["homeDir"] = info.home_dir;
  json["downloadsDir"] = info.downloads_dir;
}

void to_json(OrderedJson& json, const TexInfo& info) {
  json = OrderedJson::object();
  json["installed"] = info.installed;
  json["distribution"] = text_or_null(info.distribution);
  json["engines"] = info.engines;
  json["version"] = text_or_null(info.version);
  json["binDir"] = text_or_null(info.bin_dir);
  // Null means not known, which the page can tell apart from false.
  json["cmSuper"] = info.cm_super ? OrderedJson(*info.cm_super) : OrderedJson(nullptr);
}

void to_json(OrderedJson& json, const CodexInfo& info) {
  json = OrderedJson::object();
  json["installed"] = info.installed;
  json["path"] = text_or_null(info.path);
  json["version"] = text_or_null(info.version);
  json["loggedIn"] = info.logged_in;
  json["configured"] = info.configured;
  json["configPath"] = text_or_null(info.config_path);
  json["nodeVersion"] = text_or_null(info.node_version);
  json["npmVersion"] = text_or_null(info.npm_version);
  json["npmRegistry"] = text_or_null(info.npm_registry);
  json["nodePath"] = text_or_null(info.node_path);
  json["npmPath"] = text_or_null(info.npm_path);
}

void to_json(OrderedJson& json, const DiskInfo& info) {
  json = OrderedJson::object();
  json["path"] = info.path;
  json["freeBytes"] = info.free_bytes;
  json["totalBytes"] = info.total_bytes;
  json["requiredBytes"] = info.required_bytes;
  json["sufficient"] = info.sufficient;
}

void to_json(OrderedJson& json, const Mirror& mirror) {
  json = OrderedJson::object();
  json["id"] = mirror.id;
  json["label"] = mirror.label;
  json["region"] = mirror.region;
  json["mactexUrl"] = mirror.mactex_url;
  json["texliveInstallerUrl"] = mirror.texlive_installer_url;
  json["miktexUrl"] = mirror.miktex_url;
  json["npmRegistry"] = mirror.npm_registry;
  json["nodeDistUrl"] = mirror.node_dist_url;
}

// The nested parts are converted by the to_json overloads above, so a key renamed there changes
// this report too.
void to_json(OrderedJson& json, const EnvironmentReport& report) {
  json = OrderedJson::object();
  json["os"] = report.os;
  json["tex"] = report.tex;
  json["codex"] = report.codex;
  json["disk"] = report.disk;
  json["mirrors"] = report.mirrors;
  json["texRequiredBytes"] = report.tex_required_bytes;
  json["codexRequiredBytes"] = report.codex_required_bytes;
  json["issues"] = report.issues;
}

// Built on the first call and then shared; the report copies it and keeps this order.
const std::vector<Mirror>& mirror_table() {
  static const std::vector<Mirror> table{
      {"tuna", "清华大学 TUNA", "cn",
       "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg",
       "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz",
       "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/",
       "https://registry.npmmirror.com", "https://npmmirror.com/mirrors/node/"},
      {"ustc", "中国科学技术大学 USTC", "cn",
       "https://mirrors.ustc.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg",
       "https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz",
       "https://mirrors.ustc.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/",
       "https://registry.npmmirror.com", "https://npmmirror.com/mirrors/node/"},
      {"official", "CTAN / npm (official)", "global",
       "https://ctan.org/tex-archive/systems/mac/mactex",
       "https://mirror.ctan.org/systems/texlive/tlnet/install-tl-unx.tar.gz",
       "https://miktex.org/download",
       "https://registry.npmjs.org", "https://nodejs.org/dist/"},
  };
  return table;
}

std::optional<fs::path> find_engine(std::string_view name, const Machine& machine) {
  if (auto found = find_tool(name, machine.search)) return found;
  // A copy, because the machine is constant and the TeX Live folders are appended after its own
  // ones, which therefore win.
  std::vector<fs::path> folders = machine.engine_folders;
  // With 2023 and 2024 installed, every platform folder under 2024/bin comes before those under
  // 2023/bin.
  for (const fs::path& year : texlive_years(machine.texlive_root)) {
    std::vector<fs::path> platforms;
    std::error_code ec;
    for (fs::directory_iterator it(year / "bin", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) platforms.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the choice between several platform folders
    // the same on each run.
    std::sort(platforms.begin(), platforms.end());
    folders.insert(folders.end(), platforms.begin(), platforms.end());
  }
  for (const fs::path& folder : folders) {
    if (is_regular(folder / std::string(name))) return folder / std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> tex_distribution(const fs::path& pdflatex, const std::optional<std::string>& version) {
  // Lower case lets "/Library/TeX/texbin/pdflatex" match "/library/tex" below. The path is judged
  // before the version line, which is consulted only when no folder name matched.
  const std::string path = lower(path_text_lossy(pdflatex));
  if (path.find("miktex") != std::string::npos) return "miktex";
  if (path.find("/library/tex") != std::string::npos || path.find("/tex/texbin") != std::string::npos) return "mactex";
  if (path.find("texlive") != std::string::npos) return "texlive";
  // Debian's /usr/bin/pdflatex says it in its version line: "(TeX Live 2022/Debian)".
  if (version && version->find("TeX Live") != std::string::npos) return "texlive";
  return std::nullopt;
}

// Reads KEY=value lines and prefers PRETTY_NAME over NAME wherever they stand. A repeated key
// keeps its last value that is not empty, and a commented line such as "# NAME=x" has the key "#
// NAME" and matches nothing.
std::optional<std::string> os_release_name(std::string_view text) {
  std::optional<std::string> name;
  std::optional<std::string> pretty;
  for (std::string_view line : split_lines(text)) {
    line = trim(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    // Quotes come off only as a matching pair; the size check keeps a lone quote from serving as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Drops a backslash and keeps the character after it, so a\"b becomes a"b; a backslash at
      // the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    // An empty PRETTY_NAME is treated as absent, so NAME can still answer.
    if (unescaped.empty()) continue;
    if (key == "PRETTY_NAME") pretty = unescaped;
    if (key == "NAME") name = unescaped;
  }
  return pretty ? pretty : name;
}

EnvironmentReport build_report(const Machine& m, const std::optional<std::string>& base_dir) {
  EnvironmentReport report;
  report.os = OsInfo{m.platform, m.arch, m.os_version, path_text_lossy(m.home), path_text_lossy(m.downloads)};
  report.tex = tex_info(m);
  report.codex = codex_info(m);

  // Nothing is required for TeX that is already there; otherwise the platform picks the size, with
  // one shared value for platforms other than Windows and macOS.
  if (!report.tex.installed) {
    report.tex_required_bytes = m.platform == "windows" ? kTexBytesWindows
                                : m.platform == "macos" ? kTexBytesMacos
                                                        : kTexBytesOther;
  }
  report.codex_required_bytes = report.codex.installed ? 0 : kCodexBytes;

  DiskInfo& disk = report.disk;
  // An empty base directory counts as none given, and the home folder is measured instead.
  disk.path = base_dir && !base_dir->empty() ? *base_dir : report.os.home_dir;
  if (std::optional<DiskSpace> space = m.measure ? m.measure(fs::path(disk.path)) : std::nullopt) {
    disk.total_bytes = space->total;
    disk.free_bytes = space->free;
  }
  disk.required_bytes = report.tex_required_bytes + report.codex_required_bytes;
  // Zero free bytes stands for a disk that could not be measured and counts as sufficient. The
  // diskLow issue below tests the exact opposite, so the two must change together.
  disk.sufficient = disk.free_bytes == 0 || disk.free_bytes >= disk.required_bytes;

  report.mirrors = mirror_table();
  // At most one TeX issue is raised. An unset cm_super does not equal false, so an unknown answer
  // raises none.
  if (!report.tex.installed) report.issues.emplace_back("texMissing");
  else if (report.tex.cm_super == false) report.issues.emplace_back("cmSuperMissing");
  // Either file is enough to avoid loggedOut: a config.toml without auth.json counts as set up.
  if (!report.codex.installed) report.issues.emplace_back("codexMissing");
  else if (!report.codex.logged_in && !report.codex.configured) report.issues.emplace_back("loggedOut");
  // Judged by the version, not the path: a node that was found but gave no version still counts as
  // missing.
  if (!report.codex.node_version) report.issues.emplace_back("nodeMissing");
  if (disk.free_bytes != 0 && disk.free_bytes < disk.required_bytes) report.issues.emplace_back("diskLow");
  return report;
}

}  // namespace lumora::desktop::environment
