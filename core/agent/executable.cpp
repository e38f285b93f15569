/*
 * Chooses the program to start as the agent, stores the user's own choice in a file, and builds
 * the environment for its children. `set_path` checks a path before writing it, `saved_path` reads
 * it back, and `executable` lets it win over any lookup. The login shell query runs with
 * `child_environment` too, so it sees the settings' additions.
 */
#include "core/agent/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/agent/texts.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/process/login_shell.h"
#include "core/process/process.h"
#include "core/projects/atomic.h"
#include "core/projects/registry.h"

extern char** environ;

namespace lumora::agent {
namespace {

namespace fs = std::filesystem;

// `stat` follows symbolic links, so a link to a program passes, while a folder fails on S_ISREG
// even with its execute bit set. AT_EACCESS tests the effective user.
bool executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string saved_path(const Backend& backend) {
  auto dir = projects::data_dir(backend);
  if (!dir.ok()) return {};
  std::ifstream in(*dir / kPathFile, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = buffer.str();
  if (!is_valid_utf8(text)) return {};
  return std::string(trim(text));
}

Result<std::string> executable(const Backend& backend) {
  // Checked here although `saved_path` asks again: that method turns this failure into an empty
  // text, which would pass for no saved choice.
  auto dir = projects::data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  if (std::string saved = saved_path(backend); !saved.empty()) return saved;

  const AgentSettings config = settings(backend);
  std::string path_value;
  if (config.path_value) {
    path_value = *config.path_value;
  } else if (const char* path = std::getenv("PATH")) {
    path_value = path;
  }
  process::ProgramSearch search{path_value, {}, std::nullopt};
  // A `login_shell` setting that is present but empty turns the shell query off; only an absent
  // one falls back to the system's answer.
  const std::string shell = config.login_shell ? *config.login_shell : process::login_shell().native();
  if (!shell.empty())
    search.login_shell = process::ShellQuery{.shell = shell, .flags = {"-l", "-c"}, .timeout = config.shell_timeout, .env = child_environment(config)};
  if (auto found = process::find_program("codex", search)) return path_text_lossy(*found);

  const auto candidates =
      config.fixed_candidates ? *config.fixed_candidates : platform_candidates(backend.config().home_dir, config);
  for (const fs::path& candidate : candidates)
    if (entry_exists(candidate)) return path_text_lossy(candidate);
  return fail(std::string(kNotFound));
}

Status set_path(const Backend& backend, std::string_view path) {
  auto dir = projects::data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  // The page may name any file; only a real program is ever started.
  const std::string_view chosen = trim(path);
  // Blank text skips the check and is still written: `saved_path` trims it to nothing, and the
  // automatic lookup resumes.
  if (!chosen.empty()) {
    const fs::path candidate{std::string(chosen)};
    if (!candidate.is_absolute() || !executable_file(candidate)) return fail(std::string(kInvalidPath));
  }
  // Replaced whole, so a crash never leaves half a path behind.
  return projects::atomic_bytes(*dir / kPathFile, path);
}

std::vector<std::string> child_environment(const AgentSettings& settings) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  for (const std::string& extra : settings.extra_env) {
    // The key keeps its '=': "PATH=/x" gives "PATH=", which drops an inherited "PATH=/bin" but
    // leaves "PATHEXT=1". Of two additions with the same name, the later wins.
    const std::string key = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(key, 0) == 0; });
    env.push_back(extra);
  }
  return env;
}

}  // namespace lumora::agent
