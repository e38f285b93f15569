#include "desktop/editors.h"

#include <unistd.h>

#include <chrono>
#include <sstream>

#include "core/process/process.h"
#include "desktop/login_shell.h"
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

const EditorSpec* find_editor(std::string_view id) {
  for (const EditorSpec& editor : editor_table()) {
    if (editor.id == id) return &editor;
  }
  return nullptr;
}

Result<LoginShellPaths> login_shell_lookup() {
  // One login shell for all programs; the text is constant, the names come
  // from the table above.
  std::string script = "for p in";
  for (const EditorSpec& editor : editor_table()) {
    for (std::string_view program : editor.programs) {
      script += ' ';
      script += program;
    }
  }
  script += "; do command -v \"$p\"; done; exit 0";
  process::RunOptions options;
  options.argv = {login_shell().string(), "-l", "-c", script};
  options.timeout = std::chrono::seconds(5);  // a profile that waits for input must not hold the command
  options.max_output_bytes = 64 * 1024;
  LoginShellPaths found;
  Result<process::RunOutput> run = process::run(options);
  if (!run.ok()) return std::move(run).take_error();
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '/') continue;  // aliases and functions print no path
    const fs::path path(line);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) continue;
    found.emplace(path.filename().string(), path);
  }
  return found;
}

std::optional<fs::path> resolve_editor_program(const EditorSpec& editor, std::string_view path_value,
                                               const LoginShellPaths& login_paths) {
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
