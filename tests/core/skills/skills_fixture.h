// The skills tests' sandbox: a backend over temporary folders whose settings
// point the skills sources at our fake code host (HTTPS with a test CA), no
// proxy variables, and helpers for skill folders and the run log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/skills/events.h"
#include "core/skills/install_log.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/fakes/code_host/skills_repository.h"
#include "tests/fakes/code_host/tarball.h"
#include "tests/support/sandbox.h"

namespace lumora::skills::testing {

namespace fs = std::filesystem;
using lumora::testing::read_file;

using fakes::clear_proxy_variables;
using fakes::kArchivePath;
using fakes::kCodeloadPath;
using fakes::kLegacyPath;
using fakes::kRawCurrent;
using fakes::kRawLegacy;
using fakes::point_settings_at;

inline std::string skill_md(const std::string& title, const std::string& body = "A skill for tests.") {
  return "# " + title + "\n\n" + body + "\n";
}

// Every "skills-install-log" line an event log holds, in order.
inline std::vector<std::string> log_lines(lumora::testing::EventLog& log) {
  std::vector<std::string> lines;
  for (const BackendEvent& e : log.named(kInstallLogEvent.name)) lines.push_back(e.payload.get<std::string>());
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
