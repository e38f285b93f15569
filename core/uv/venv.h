// A project's own Python environment: `.venv` at the project's root, made by
// `uv venv --seed`, with a working `pip` (Python's own bootstrap, else a
// small script that hands pip over to `uv pip`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::uv {

inline constexpr std::string_view kFailedToCreateVenv = "Failed to create venv: ";
inline constexpr std::string_view kUvVenvFailed = "uv venv failed: ";
inline constexpr std::string_view kMissingPython = "Project .venv is missing Python at ";
inline constexpr std::string_view kFailedToCreateShim = "Failed to create pip shim: ";

struct VenvInfo {
  std::string venv_path;
  std::string python_path;
  bool created = false;
};
// As a project operation answers it: keys in alphabetical order.
OrderedJson venv_info_value(const VenvInfo& info);

std::filesystem::path venv_folder(const std::filesystem::path& project);  // PROJECT/.venv
std::filesystem::path venv_python(const std::filesystem::path& venv);     // VENV/bin/python
std::filesystem::path venv_pip(const std::filesystem::path& venv);        // VENV/bin/pip

// VENV/bin, ":" and the host's PATH (`path_value`, empty when it has none).
std::string path_with_venv(const std::filesystem::path& venv, std::string_view path_value);

// The text single-quoted for a POSIX shell: nothing inside is expanded.
std::string shell_quote(std::string_view text);

// "#!/bin/sh", then VIRTUAL_ENV='VENV' exec 'UV' pip "$@".
std::string pip_shim_text(std::string_view venv, std::string_view uv_program);

// The environment when PYTHON is a regular file (links followed), else none.
std::optional<VenvInfo> project_venv_status(const std::filesystem::path& project);

// Makes the environment unless it exists, then makes sure it has pip.
Result<VenvInfo> setup_project_venv(const Backend& backend, const std::filesystem::path& project);

Status ensure_venv_pip(const Backend& backend, const std::filesystem::path& venv);
Status write_pip_shim(const Backend& backend, const std::filesystem::path& venv);

}  // namespace lumora::uv
