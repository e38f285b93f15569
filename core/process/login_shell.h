// Finding a program the way the user's shell would: the search path, fixed
// folders, then the user's login shell, which sees the PATH their profile
// sets up (a desktop session often starts with a shorter one). Each caller
// gives its folders, the shell's flags and its limits as data.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/process/process.h"

namespace lumora::process {

// $SHELL, else the shell of the user's password entry, else /bin/sh; each
// only when it is an absolute path to an executable regular file.
std::filesystem::path login_shell();

// One run of a login shell.
struct ShellQuery {
  std::filesystem::path shell;
  std::vector<std::string> flags{"-l", "-c"};  // before the script
  std::chrono::milliseconds timeout{5000};     // a profile that waits for input must not hold the caller
  std::optional<std::vector<std::string>> env{};  // nullopt inherits ours
  std::size_t max_output_bytes = 1u << 20;
};

// The shell run on `script`, to its end or its deadline; an error only when
// it cannot start.
Result<RunOutput> run_login_shell(const ShellQuery& query, std::string_view script);

// What a path the shell prints must be to count.
enum class ShellAnswer {
  any_entry,        // anything there (a fixed name was asked; it will be run, or fail, later)
  executable_file,  // a regular file we may run
};

using ProgramPaths = std::map<std::string, std::filesystem::path, std::less<>>;

// Where the login shell finds each of `names`: `command -v` for each in one
// shell. Only plain names (letters, digits, "._+-") are asked: the shell's
// text never holds anything else. A profile may print lines of its own, so
// an answer counts only when it is an absolute path that ends in the name
// asked and passes `answer`; the last such line wins. Whatever the shell's
// ending, the lines it printed are read.
Result<ProgramPaths> login_shell_programs(const ShellQuery& query, const std::vector<std::string_view>& names,
                                          ShellAnswer answer);

struct ProgramSearch {
  std::string path_value{};                    // searched first, as PATH is
  std::vector<std::filesystem::path> folders{};  // then these, in order: any entry named so counts
  std::optional<ShellQuery> login_shell{};     // then the login shell; nullopt: not asked
  ShellAnswer answer = ShellAnswer::any_entry;
};

// The program `name` by the search's steps, in order; nothing when no step
// finds it (a login shell that cannot start finds nothing).
std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& search);

}  // namespace lumora::process
