/*
 * Ties a fixed table of editors to the programs on this machine and builds the command lines that
 * open a project in them. Whether an editor is present is decided by resolve_editor_program, which
 * runs nothing itself: the login shell's answers come in as an argument, gathered beforehand by
 * login_shell_lookup. File paths go through editor_file_target before editor_argv, which checks
 * nothing.
 */
#include "desktop/editors.h"

#include <unistd.h>

#include <chrono>
#include <sstream>

#include "core/process/login_shell.h"
#include "core/process/process.h"
#include "desktop/scope.h"

namespace lumora::desktop {

namespace fs = std::filesystem;

void to_json(OrderedJson& json, const EditorInfo& editor) {
  json = OrderedJson::object();
  json["id"] = editor.id;
  json["name"] = editor.name;
}

const std::vector<EditorSpec>& editor_table() {
  static const std::vector<EditorSpec> table{
      {"cursor", "Cursor", {"cursor"}, LineStyle::goto_flag},
      {"vscode", "VS Code", {"code"}, LineStyle::goto_flag},
      {"zed", "Zed", {"zed", "zeditor"}, LineStyle::path_colon},  // Debian-style packages name it zeditor
      {"sublime", "Sublime Text", {"subl"}, LineStyle::path_colon},
  };
  return table;
}

// The pointer stays valid for the life of the process, since the table is a static that nothing
// changes.
const EditorSpec* find_editor(std::string_view id) {
  for (const EditorSpec& editor : editor_table()) {
    if (editor.id == id) return &editor;
  }
  return nullptr;
}

Result<LoginShellPaths> login_shell_lookup() {
  // One login shell for all programs, named by the table above.
  std::vector<std::string_view> programs;
  for (const EditorSpec& editor : editor_table())
    programs.insert(programs.end(), editor.programs.begin(), editor.programs.end());
  const process::ShellQuery query{process::login_shell(), {"-l", "-c"}, std::chrono::seconds(5), std::nullopt, 64 * 1024};
  return process::login_shell_programs(query, programs, process::ShellAnswer::executable_file);
}

std::optional<fs::path> resolve_editor_program(const EditorSpec& editor, std::string_view path_value,
                                               const LoginShellPaths& login_paths) {
  // Two full passes, so any name on path_value beats every login shell answer: "zeditor" on the
  // path wins over a "zed" only the shell knows.
  for (std::string_view program : editor.programs) {
    if (auto found = process::find_in_path(program, path_value)) return found;
  }
  for (std::string_view program : editor.programs) {
    if (auto it = login_paths.find(program); it != login_paths.end()) return it->second;
  }
  return std::nullopt;
}

std::vector<EditorInfo> detect_editors(std::string_view path_value, const LoginShellPaths& login_paths) {
  std::vector<EditorInfo> found;
  for (const EditorSpec& editor : editor_table()) {
    if (resolve_editor_program(editor, path_value, login_paths)) {
      found.push_back(EditorInfo{std::string(editor.id), std::string(editor.name)});
    }
  }
  return found;
}

Result<fs::path> editor_file_target(const fs::path& project_root, std::string_view file_path) {
  const fs::path given{std::string(file_path)};
  const fs::path joined = given.is_absolute() ? given : project_root / given;
  Result<fs::path> canonical = canonical_target(joined);
  if (!canonical.ok()) return fail(std::string(kPathEscapesProject));
  // Only the file was made canonical here, so project_root must be canonical already. With root
  // /p, /p/src/a.tex gives "src/a.tex" and passes, while /q/a.tex gives "../q/a.tex" and fails.
  // Comparing the whole first component lets a file named "..notes" through.
  const fs::path relative = canonical->lexically_relative(project_root);
  if (relative.empty() || *relative.begin() == "..") return fail(std::string(kPathEscapesProject));
  return canonical;
}

std::vector<std::string> editor_argv(const EditorSpec& editor, const fs::path& program, const fs::path& project_root,
                                     const std::optional<fs::path>& file, std::optional<std::uint32_t> line) {
  std::vector<std::string> argv{program.string(), project_root.string()};
  if (!file) return argv;  // a line without a file opens the folder alone
  if (!line) {
    argv.push_back(file->string());
    return argv;
  }
  const std::string located = file->string() + ":" + std::to_string(*line);
  if (editor.line_style == LineStyle::goto_flag) argv.push_back("-g");
  argv.push_back(located);
  return argv;
}

}  // namespace lumora::desktop
