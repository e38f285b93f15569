/*
 * Builds one merged search path for command-line tools, then finds and runs programs with it. The
 * entries come from the login shell, the process's own PATH, well-known tool folders and nvm's
 * Node.js folders, in that order, so an earlier source wins when a tool exists in several. One
 * filter at the end drops blank, repeated and missing folders, which lets the gathering steps add
 * candidates unchecked. Finding and running use the path in the caller's ToolSearch, not the
 * cached value, so the caller has to fill it first.
 */
#include "desktop/environment/tool_lookup.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/process/login_shell.h"
#include "core/process/process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace lumora::desktop::environment {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12a", "-1", an empty text and a number beyond 64 bits all give
  // none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

using VersionKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// "v20.11.1" -> (20, 11, 1); "v21.0.0-rc.1" -> (21, 0, 0); "system" -> none.
std::optional<VersionKey> nvm_version_key(std::string_view name) {
  if (name.starts_with("v")) name.remove_prefix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    pieces.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto major = parse_u64(pieces[0]);
  if (!major) return std::nullopt;
  const auto minor = pieces.size() > 1 ? parse_u64(pieces[1]) : std::nullopt;
  std::optional<std::uint64_t> patch;
  // "21.0.0-rc.1" splits at the dots into "21", "0", "0-rc" and "1"; cutting the third piece at
  // its dash leaves patch 0. A pre-release therefore has the same key as its release. A missing or
  // unreadable minor or patch counts as 0, so "v18" gives (18, 0, 0).
  if (pieces.size() > 2) patch = parse_u64(pieces[2].substr(0, pieces[2].find('-')));
  return VersionKey{*major, minor.value_or(0), patch.value_or(0)};
}

std::vector<std::string> split_path(std::string_view value) {
  std::vector<std::string> out;
  // The bound is <= so that a trailing colon still yields its blank entry: "/a:" gives "/a" and
  // "". An empty value gives one blank entry. filter_join removes these.
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t colon = value.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? value.size() : colon;
    out.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The newest "<year>" folder of a TeX Live installation root.
std::optional<fs::path> newest_texlive(const fs::path& root) {
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // With exactly four digits, text order equals number order, so "2024" beats "2023". Other
    // folders, such as "texmf-local", are passed over.
    if (name.size() == 4 && parse_u64(name) && it->is_directory(ec) && (!best || name > *best)) best = name;
  }
  if (!best) return std::nullopt;
  return root / *best;
}

std::vector<std::string> environment_with_path(std::string_view path_value) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    // The inherited PATH is left out so that the child gets exactly one, the value appended below.
    if (!std::string_view(*entry).starts_with("PATH=")) env.emplace_back(*entry);
  }
  env.push_back("PATH=" + std::string(path_value));
  return env;
}

// One try of the login shell: its whole standard output, or nothing when it
// cannot start or does not finish in time. Standard error is not read.
std::optional<std::string> run_quiet(const std::vector<std::string>& flags, std::string_view script,
                                     const PathInputs& inputs) {
  const process::ShellQuery query{inputs.shell, flags, inputs.probe_limit, environment_with_path(inputs.process_path)};
  Result<process::RunOutput> run = process::run_login_shell(query, script);
  // The exit code is not checked: a shell that ends with an error still has its output used.
  if (!run.ok() || run->ending == process::Ending::timed_out) return std::nullopt;
  // Output that is not UTF-8 becomes an empty text, in which path_from_probe finds nothing, so the
  // next set of flags is tried.
  if (!is_valid_utf8(run->out)) return std::string();
  return run->out;
}

std::string machine_name() {
  struct utsname names {};
  return ::uname(&names) == 0 ? names.machine : "x86_64";
}

}  // namespace

std::optional<std::string> path_from_probe(std::string_view output) {
  const std::vector<std::string_view> lines = split_lines(output);
  // Searched from the end because shell startup files may print greetings first:
  // "Welcome\n/usr/bin:/bin" gives "/usr/bin:/bin". A line without a slash cannot be a useful
  // path.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trim(*it);
    if (line.find('/') != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

std::vector<fs::path> well_known_bin_dirs(const fs::path& home, const fs::path& texlive_root, std::string_view machine) {
  // Without a year folder the root itself is used. With 2024 as the newest, the last entry becomes
  // <root>/2024/bin/x86_64-linux on an x86_64 machine.
  const fs::path texlive = newest_texlive(texlive_root).value_or(texlive_root);
  return {
      home / ".local/bin",
      home / ".local/share/pnpm",
      home / ".npm-global/bin",
      home / ".bun/bin",
      home / ".volta/bin",
      home / ".asdf/shims",
      home / ".local/share/mise/shims",
      home / ".fnm/aliases/default/bin",
      home / "bin",
      "/home/linuxbrew/.linuxbrew/bin",
      "/usr/local/bin",
      texlive / "bin" / (std::string(machine) + "-linux"),
  };
}

std::vector<fs::path> node_toolchain_bin_dirs(const fs::path& home) {
  const fs::path versions = home / ".nvm/versions/node";
  std::vector<std::pair<std::optional<VersionKey>, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    found.emplace_back(nvm_version_key(it->path().filename().native()), it->path() / "bin");
  }
  // Newest first, compared as numbers, so v20.9.0 comes before v8.17.0, which text order would
  // reverse. The stable sort keeps equal keys in the order they were read.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) return *a.first > *b.first;
    return a.first.has_value() && !b.first.has_value();  // versions without a key last
  });
  std::vector<fs::path> dirs;
  // nvm keeps its default alias in ~/.nvm/alias/default (beside "versions",
  // not inside it): its text names a version folder.
  Result<std::string> alias = read_whole_file(home / ".nvm/alias/default");
  // The default version goes ahead of newer ones. Its folder usually appears again in the list
  // below, and filter_join keeps the first. An alias that names no existing folder is dropped
  // there too.
  if (alias.ok() && !trim(alias.value()).empty()) dirs.push_back(versions / std::string(trim(alias.value())) / "bin");
  for (auto& [key, dir] : found) dirs.push_back(std::move(dir));
  return dirs;
}

std::string filter_join(const std::vector<std::string>& entries) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    // Trailing slashes are ignored only for comparing: "/usr/bin/" and "/usr/bin" share a key, and
    // the spelling met first is the one kept.
    std::string key = entry;
    while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
    // The first spelling counts as seen even when it is not kept.
    if (!seen.insert(key).second) continue;
    std::error_code ec;
    if (!fs::is_directory(entry, ec)) continue;
    // A colon separates entries in the joined text, so a folder with one in its name cannot be
    // expressed; the whole result is then empty.
    if (entry.find(':') != std::string::npos) return {};
    kept.push_back(entry);
  }
  std::string joined;
  for (const std::string& entry : kept) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

std::string compute_effective_path(const PathInputs& inputs) {
  std::vector<std::string> entries;
  const std::string script = "printf %s \"$PATH\"";
  // The interactive login shell is asked first because many users extend PATH in files that only
  // interactive shells read. The plain login shell follows if that gives no usable line. Each try
  // has its own time limit, so the two waits can add up.
  for (const auto& flags : {std::vector<std::string>{"-l", "-i", "-c"}, std::vector<std::string>{"-l", "-c"}}) {
    const std::optional<std::string> output = run_quiet(flags, script, inputs);
    if (!output) continue;
    if (std::optional<std::string> value = path_from_probe(*output)) {
      entries = split_path(*value);
      break;
    }
  }
  if (!inputs.process_path.empty()) {
    for (std::string& entry : split_path(inputs.process_path)) entries.push_back(std::move(entry));
  }
  for (const fs::path& dir : well_known_bin_dirs(inputs.home, inputs.texlive_root, inputs.machine))
    entries.push_back(path_text_lossy(dir));
  for (const fs::path& dir : node_toolchain_bin_dirs(inputs.home)) entries.push_back(path_text_lossy(dir));
  return filter_join(entries);
}

const std::string& effective_path(const fs::path& home) {
  static std::once_flag once;
  static std::string value;
  // The first call does the slow work of asking the shell, while other threads wait here for its
  // result. Later calls return the same string whatever home they pass, and a later change to PATH
  // goes unnoticed.
  std::call_once(once, [&] {
    const char* path = std::getenv("PATH");
    PathInputs inputs;
    inputs.home = home.empty() ? fs::path(".") : home;
    inputs.shell = process::login_shell();
    inputs.process_path = path ? path : "";
    inputs.machine = machine_name();
    value = compute_effective_path(inputs);
  });
  return value;
}

std::optional<fs::path> find_tool(std::string_view name, const ToolSearch& search) {
  return process::find_in_path(name, search.path);
}

std::optional<std::string> run_stdout(const std::string& program, const std::vector<std::string>& args,
                                      const ToolSearch& search) {
  process::RunOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // The child gets the merged path as well, so a script that starts through "env node" finds
  // Node.js even when the process's own PATH lacks it.
  options.env = environment_with_path(search.path);
  options.cwd = search.home;
  options.timeout = search.limit;
  options.shutdown = search.shutdown;
  options.max_output_bytes = 1u << 20;
  Result<process::RunOutput> run = process::run(options);
  // A failed start, an unsuccessful run and blank output all end as none, so a returned text is
  // never empty.
  if (!run.ok() || !run->success()) return std::nullopt;
  std::string text(trim(utf8_lossy(run->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string first_line(std::string_view text) {
  // Without a newline, find gives npos and substr then takes the whole text.
  const std::size_t end = text.find('\n');
  return std::string(trim(text.substr(0, end)));
}

}  // namespace lumora::desktop::environment
