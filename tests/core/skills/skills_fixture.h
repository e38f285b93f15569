// The skills tests' sandbox: a backend over temporary folders whose settings
// point the skills sources at our fake code host (HTTPS with a test CA), no
// proxy variables, and helpers for skill folders and the run log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/skills/install_log.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/fakes/code_host/tarball.h"
#include "tests/support/sandbox.h"

namespace lumora::skills::testing {

namespace fs = std::filesystem;
using lumora::testing::read_file;

inline constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                  "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

inline void clear_proxy_variables() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
}

// The archive paths our settings give for owner "owner".
inline constexpr const char* kArchivePath = "/owner/scientific-agent-skills/archive/refs/heads/main.tar.gz";
inline constexpr const char* kCodeloadPath = "/owner/scientific-agent-skills/tar.gz/refs/heads/main";
inline constexpr const char* kLegacyPath = "/owner/claude-scientific-skills/archive/refs/heads/main.tar.gz";
inline constexpr const char* kRawCurrent = "/owner/scientific-agent-skills/main/skills";
inline constexpr const char* kRawLegacy = "/owner/claude-scientific-skills/main/scientific-skills";

// Writes the settings that send every source to `host`: its archive service
// under "localhost" so that the labels differ.
inline void point_settings_at(const fakes::FakeCodeHost& host, const fs::path& data_dir) {
  fs::create_directories(data_dir);
  host.write_ca_file(data_dir / "test-ca.pem");
  std::ofstream out(data_dir / "skills-settings.json", std::ios::trunc);
  out << "{\"codeHost\": \"" << host.base("127.0.0.1") << "\", \"archiveHost\": \"" << host.base("localhost")
      << "\", \"rawHost\": \"" << host.base("127.0.0.1") << "\", \"owner\": \"owner\", \"extraCaFile\": \""
      << (data_dir / "test-ca.pem").string() << "\"}";
}

inline std::string skill_md(const std::string& title, const std::string& body = "A skill for tests.") {
  return "# " + title + "\n\n" + body + "\n";
}

// Every "skills-install-log" line an event log holds, in order.
inline std::vector<std::string> log_lines(lumora::testing::EventLog& log) {
  std::vector<std::string> lines;
  for (const BackendEvent& e : log.snapshot())
    if (auto* line = std::get_if<event::SkillsInstallLog>(&e)) lines.push_back(line->line);
  return lines;
}

class SkillsTest : public ::testing::Test {
 protected:
  SkillsTest() {
    clear_proxy_variables();
    point_settings_at(host, t.sandbox.path("data"));
  }
  ~SkillsTest() override { clear_proxy_variables(); }

  fs::path skills() const { return t.home() / ".agents" / "skills"; }
  fs::path write_skill(const fs::path& dir, const std::string& title, const std::string& body = "A skill for tests.") {
    fs::create_directories(dir);
    std::ofstream(dir / "SKILL.md", std::ios::trunc) << skill_md(title, body);
    return dir;
  }
  OperationContext ctx() const { return OperationContext{t.backend, t.backend.events()}; }
  std::vector<std::string> lines() { return log_lines(*t.events); }
  // Serves `archive` at every archive path.
  void serve_everywhere(const std::string& archive) {
    for (const char* path : {kArchivePath, kCodeloadPath, kLegacyPath}) host.route(path, fakes::Reply{200, archive});
  }

  fakes::FakeCodeHost host;
  lumora::testing::TestBackend t;
};

}  // namespace lumora::skills::testing
