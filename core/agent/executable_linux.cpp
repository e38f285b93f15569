// Where the agent lives on Linux: npm installs it globally under its prefix
// (often a user folder), or a user puts it in ~/.local/bin.
#include <cstdlib>

#include "core/agent/executable.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/process/process.h"

namespace lumora::agent {
namespace {

namespace fs = std::filesystem;

// A lookup helper's answer, bounded by the shell time limit; nothing when it
// cannot run or fails.
std::optional<std::string> ask(std::vector<std::string> argv, const AgentSettings& settings) {
  process::RunOptions options;
  options.argv = std::move(argv);
  options.env = child_environment(settings);
  options.timeout = settings.shell_timeout;
  options.max_output_bytes = 1 << 20;
  auto run = process::run(options);
  if (!run.ok() || !run->success()) return std::nullopt;
  return utf8_lossy(run->out);
}

// npm's global prefix: the one a user configured in the environment, else
// what npm itself reports. Only asked when the quicker steps found nothing.
std::optional<fs::path> npm_prefix(const AgentSettings& settings) {
  for (const char* name : {"npm_config_prefix", "NPM_CONFIG_PREFIX"}) {
    if (const char* value = std::getenv(name); value && value[0] == '/') return fs::path(value);
  }
  const char* path = std::getenv("PATH");
  if (!process::find_in_path("npm", path ? path : "")) return std::nullopt;
  const auto out = ask({"npm", "prefix", "--global"}, settings);
  if (!out) return std::nullopt;
  const std::string_view answer = trim(*out);
  if (answer.empty() || answer.front() != '/' || answer.find('\n') != std::string_view::npos) return std::nullopt;
  return fs::path(std::string(answer));
}

}  // namespace

std::vector<fs::path> platform_candidates(const fs::path& home, const AgentSettings& settings) {
  std::vector<fs::path> candidates = {"/usr/local/bin/codex"};
  if (auto prefix = npm_prefix(settings)) candidates.push_back(*prefix / "bin" / "codex");
  for (const char* relative : {".local/bin/codex", ".npm-global/bin/codex", ".bun/bin/codex", ".volta/bin/codex"})
    candidates.push_back(home / relative);
  return candidates;
}

}  // namespace lumora::agent
