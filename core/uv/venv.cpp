/*
 * Creates and inspects a project's .venv by running uv and the environment's own Python.
 * setup_project_venv is the entry point: it makes the folder when none exists and then has
 * ensure_venv_pip look for pip, bootstrap it or fall back to write_pip_shim. project_venv_status
 * only looks and changes nothing. The remaining functions build the paths, environment and script
 * text these steps use.
 */
#include "core/uv/venv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/process/process.h"
#include "core/uv/find.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace lumora::uv {

namespace fs = std::filesystem;

OrderedJson venv_info_value(const VenvInfo& info) {
  // Built as a Json, whose keys are sorted, then converted, so the assignment order here does not
  // matter.
  Json value = Json::object();
  value["venv_path"] = info.venv_path;
  value["python_path"] = info.python_path;
  value["created"] = info.created;
  return OrderedJson(value);
}

// The project path goes through path_text_lossy here and for the working directory in
// setup_project_venv, so both name the same folder.
fs::path venv_folder(const fs::path& project) { return fs::path(path_text_lossy(project)) / ".venv"; }
fs::path venv_python(const fs::path& venv) { return venv / "bin" / "python"; }
fs::path venv_pip(const fs::path& venv) { return venv / "bin" / "pip"; }

std::string path_with_venv(const fs::path& venv, std::string_view path_value) {
  // The environment's folder comes first so that its python and pip win over the host's.
  return path_text_lossy(venv / "bin") + ":" + std::string(path_value);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Single quotes allow no escape inside, so it's becomes 'it'\''s'. Empty text becomes '',
    // still one argument.
    if (c == '\'') out += "'\\''";  // close, an escaped quote, reopen
    else out += c;
  }
  out += '\'';
  return out;
}

std::string pip_shim_text(std::string_view venv, std::string_view uv_program) {
  // exec replaces the shell, so pip's exit status reaches the caller directly, and "$@" keeps
  // arguments with spaces whole.
  return "#!/bin/sh\nVIRTUAL_ENV=" + shell_quote(venv) + " exec " + shell_quote(uv_program) + " pip \"$@\"\n";
}

namespace {

VenvInfo info_of(const fs::path& venv, bool created) {
  return VenvInfo{path_text_lossy(venv), path_text_lossy(venv_python(venv)), created};
}

// Our environment with the three variables of the bootstrap set.
std::vector<std::string> bootstrap_environment(const fs::path& venv) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view item(*entry);
    // Old values are dropped rather than left beside the new ones, as duplicates would make the
    // winner depend on the reader. The "=" keeps names such as PATHEXT.
    if (item.starts_with("VIRTUAL_ENV=") || item.starts_with("PATH=") || item.starts_with("PYTHONNOUSERSITE=")) continue;
    env.emplace_back(item);
  }
  env.push_back("VIRTUAL_ENV=" + path_text_lossy(venv));
  env.push_back("PATH=" + path_with_venv(venv, process_path()));
  env.push_back("PYTHONNOUSERSITE=1");
  return env;
}

}  // namespace

std::optional<VenvInfo> project_venv_status(const fs::path& project) {
  const fs::path venv = venv_folder(project);
  std::error_code ec;
  if (!fs::is_regular_file(venv_python(venv), ec)) return std::nullopt;
  return info_of(venv, false);
}

Status write_pip_shim(const Backend& backend, const fs::path& venv) {
  const std::string uv = find_uv_binary(backend);
  const std::string text = pip_shim_text(path_text_lossy(venv), uv);
  // O_PATH suffices: the handle only names the folder in which replace_file_at works.
  Fd bin(::open((venv / "bin").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!bin) return fail(std::string(kFailedToCreateShim) + os_error(errno));
  // A new file renamed over PIP: whatever PIP was (a dangling link among
  // them), the shim is written nowhere else.
  struct stat mode {};
  // The shim must be executable and belong to the current user.
  mode.st_mode = S_IFREG | 0755;
  mode.st_uid = ::geteuid();
  mode.st_gid = ::getegid();
  if (int code = replace_file_at(bin.get(), "pip", text, &mode, TempKind::named)) {
    return fail(std::string(kFailedToCreateShim) + os_error(code));
  }
  return {};
}

Status ensure_venv_pip(const Backend& backend, const fs::path& venv) {
  const fs::path pip = venv_pip(venv);
  const fs::path python = venv_python(venv);
  if (entry_exists(pip)) return {};
  if (!entry_exists(python)) return fail(std::string(kMissingPython) + path_text_lossy(python));
  process::RunOptions options;
  options.argv = {python.native(), "-m", "ensurepip", "--upgrade"};
  options.env = bootstrap_environment(venv);
  options.shutdown = &backend.shutdown_signal();
  Result<process::RunOutput> run = process::run(options);
  if (run.ok() && run->ending == process::Ending::shutdown) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  // Success alone is not enough: ensurepip can finish having installed only versioned names such
  // as pip3. A bootstrap that fails or cannot start also leads to the shim; only shutdown stops
  // here.
  if (run.ok() && run->success() && entry_exists(pip)) return {};
  return write_pip_shim(backend, venv);
}

Result<VenvInfo> setup_project_venv(const Backend& backend, const fs::path& project) {
  const fs::path venv = venv_folder(project);
  // An existing .venv is never rebuilt, only completed with pip, and is reported as not created.
  if (entry_exists(venv)) {
    LUMORA_TRY(ensure_venv_pip(backend, venv));
    return info_of(venv, false);
  }
  process::RunOptions options;
  options.argv = {find_uv_binary(backend), "venv", "--seed", venv.native()};
  options.cwd = fs::path(path_text_lossy(project));
  // No deadline (a first run may download a Python), but quitting stops it.
  options.shutdown = &backend.shutdown_signal();
  Result<process::RunOutput> run = process::run(options);
  if (!run.ok()) return fail(std::string(kFailedToCreateVenv) + run.error());
  if (run->ending == process::Ending::shutdown) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  if (!run->success()) return fail(std::string(kUvVenvFailed) + utf8_lossy(run->err));
  LUMORA_TRY(ensure_venv_pip(backend, venv));
  return info_of(venv, true);
}

}  // namespace lumora::uv
