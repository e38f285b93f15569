/*
 * Picks a uv program and turns its answer to a version query into a status that can be written as
 * JSON. The finder taking a backend only gathers the home folder, PATH and system folders for the
 * one with explicit inputs. A path it returns is no proof that uv works; uv_status settles that by
 * running it.
 */
#include "core/uv/find.h"

#include <cstdlib>

#include "core/base/files.h"
#include "core/base/text.h"
#include "core/process/process.h"

namespace lumora::uv {

namespace fs = std::filesystem;

void to_json(OrderedJson& json, const UvStatus& status) {
  json = OrderedJson::object();
  json["installed"] = status.installed;
  // Missing values are written as null, so the object has the same three keys in every case.
  json["binary_path"] = status.binary_path ? OrderedJson(*status.binary_path) : OrderedJson(nullptr);
  json["version"] = status.version ? OrderedJson(*status.version) : OrderedJson(nullptr);
}

std::vector<fs::path> system_uv_candidates() {
  return {"/usr/local/bin/uv", "/home/linuxbrew/.linuxbrew/bin/uv", "/usr/bin/uv"};
}

std::string process_path() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

std::string find_uv_binary(const fs::path& home, std::string_view path_value, const std::vector<fs::path>& system) {
  if (auto found = process::find_in_path("uv", path_value)) return path_text_lossy(*found);
  std::vector<fs::path> candidates{home / ".cargo/bin/uv", home / ".local/bin/uv"};
  candidates.insert(candidates.end(), system.begin(), system.end());
  for (const fs::path& candidate : candidates) {
    // Existence is enough here, unlike the search of PATH, which wants an executable.
    if (entry_exists(candidate)) return path_text_lossy(candidate);
  }
  return "uv";
}

std::string find_uv_binary(const Backend& backend) {
  return find_uv_binary(backend.config().home_dir, process_path(), system_uv_candidates());
}

UvStatus uv_status(const std::string& program, const Backend& backend) {
  process::RunOptions options;
  options.argv = {program, "--version"};
  options.timeout = kQueryLimit;
  options.shutdown = &backend.shutdown_signal();
  options.max_output_bytes = 64 * 1024;
  Result<process::RunOutput> run = process::run(options);
  // A failed start, a timeout and a non-zero exit all give the default status, without the path
  // that was tried.
  if (!run.ok() || !run->success()) return {};
  return UvStatus{true, program, std::string(trim(utf8_lossy(run->out)))};
}

}  // namespace lumora::uv
