/*
 * Looks a program up in stages, from cheapest to dearest: a PATH-style string, then a list of
 * folders, and only then a login shell. The shell stage builds a small script from vetted names,
 * runs it through the process module's run(), and filters the captured stdout down to paths that
 * match what was asked. A stage runs only when those before it found nothing.
 */
#include "core/process/login_shell.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/files.h"
#include "core/base/text.h"

namespace lumora::process {
namespace {

namespace fs = std::filesystem;

bool usable_shell(const char* path) {
  if (!path || *path != '/') return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path, X_OK) == 0;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '+' || c == '-';
         });
}

bool acceptable(const fs::path& path, ShellAnswer answer) {
  if (answer == ShellAnswer::any_entry) return entry_exists(path);
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path login_shell() {
  if (const char* shell = std::getenv("SHELL"); usable_shell(shell)) return shell;
  // The path returned is built from pw_shell before this function ends, so nothing keeps pointing
  // into the entry getpwuid owns.
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && usable_shell(entry->pw_shell)) return entry->pw_shell;
  return "/bin/sh";
}

Result<RunOutput> run_login_shell(const ShellQuery& query, std::string_view script) {
  RunOptions options;
  options.argv = {query.shell.native()};
  options.argv.insert(options.argv.end(), query.flags.begin(), query.flags.end());
  // The script goes last, as one argument, so the flag before it takes it whole: by default the
  // list is shell, -l, -c, script.
  options.argv.emplace_back(script);
  options.env = query.env;
  options.timeout = query.timeout;
  options.max_output_bytes = query.max_output_bytes;
  return run(options);
}

Result<ProgramPaths> login_shell_programs(const ShellQuery& query, const std::vector<std::string_view>& names,
                                          ShellAnswer answer) {
  std::vector<std::string_view> asked;
  for (std::string_view name : names)
    if (is_plain_name(name)) asked.push_back(name);
  ProgramPaths found;
  // With no plain name left, the result is an empty map, not an error, and no shell is started.
  if (asked.empty()) return found;
  std::string script;
  if (asked.size() == 1) {
    // A single name needs no loop syntax, so this form also works in shells without the POSIX for
    // loop.
    script = "command -v " + std::string(asked.front());
  } else {
    script = "for p in";
    for (std::string_view name : asked) script += " " + std::string(name);
    script += "; do command -v \"$p\"; done; exit 0";
  }
  LUMORA_ASSIGN_OR_RETURN(const RunOutput out, run_login_shell(query, script));
  const std::vector<std::string_view> lines = split_lines(out.out);
  // Walking backwards makes the last acceptable line win: for git, "/opt/git" followed by
  // "/usr/bin/git" keeps the second. If that one fails the check, the first still counts.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view text = trim(*line);
    if (text.empty() || text.front() != '/') continue;  // aliases and functions print no path
    const fs::path path{std::string(text)};
    const std::string name = path.filename().native();
    if (found.count(name) || std::find(asked.begin(), asked.end(), name) == asked.end()) continue;
    if (acceptable(path, answer)) found.emplace(name, path);
  }
  return found;
}

std::optional<fs::path> find_program(std::string_view name, const ProgramSearch& search) {
  if (auto found = find_in_path(name, search.path_value)) return found;
  for (const fs::path& folder : search.folders) {
    fs::path candidate = folder / std::string(name);
    if (entry_exists(candidate)) return candidate;
  }
  if (!search.login_shell) return std::nullopt;
  auto asked = login_shell_programs(*search.login_shell, {name}, search.answer);
  if (!asked.ok()) return std::nullopt;
  if (auto it = asked->find(name); it != asked->end()) return it->second;
  return std::nullopt;
}

}  // namespace lumora::process
