// External code editors the page can open a project in: the fixed table, how
// each one's program is found, and the argument vector that opens a file at a
// line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/process/login_shell.h"

namespace lumora::desktop {

inline constexpr std::string_view kUnknownEditor = "Unknown editor: ";
inline constexpr std::string_view kFailedToOpen = "Failed to open ";
inline constexpr std::string_view kPathEscapesProject = "Path escapes project directory";
inline constexpr std::string_view kProjectNotFolder = "Project path is not a folder: ";

enum class LineStyle {
  goto_flag,   // "-g" then "path:line" (VS Code and Cursor)
  path_colon,  // "path:line" (Zed, Sublime Text)
};

struct EditorSpec {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> programs;  // tried in order
  LineStyle line_style;
};

struct EditorInfo {
  std::string id;
  std::string name;
};
void to_json(OrderedJson& json, const EditorInfo& editor);

const std::vector<EditorSpec>& editor_table();
const EditorSpec* find_editor(std::string_view id);  // exact, case-sensitive

// Program name -> absolute path, as the user's login shell resolves them
// (its profile may add folders that our own PATH lacks).
using LoginShellPaths = process::ProgramPaths;

// The login shell's answer for every editor program, in one run; fails when
// the shell could not be run.
Result<LoginShellPaths> login_shell_lookup();

// The editor's program: the first of its names found on `path_value`, else
// in the login shell's answer.
std::optional<std::filesystem::path> resolve_editor_program(const EditorSpec& editor, std::string_view path_value,
                                                            const LoginShellPaths& login_paths);

// The editors whose program can be found, in table order.
std::vector<EditorInfo> detect_editors(std::string_view path_value, const LoginShellPaths& login_paths);

// The file to open inside a canonical project root: a relative path is taken
// from the root; either way the canonical result must stay inside the root.
Result<std::filesystem::path> editor_file_target(const std::filesystem::path& project_root,
                                                 std::string_view file_path);

// The program, then the project folder; then, when a file is given, the file
// (with its line in the editor's own form).
std::vector<std::string> editor_argv(const EditorSpec& editor, const std::filesystem::path& program,
                                     const std::filesystem::path& project_root,
                                     const std::optional<std::filesystem::path>& file,
                                     std::optional<std::uint32_t> line);

}  // namespace lumora::desktop
