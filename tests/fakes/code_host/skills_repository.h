// What the skills installer asks our fake code host for: the archive and raw
// file paths of the two skills repositories under the owner "owner", and the
// settings that point an application data folder at the host.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fakes/code_host/code_host.h"

namespace lumora::fakes {

inline constexpr const char* kArchivePath = "/owner/scientific-agent-skills/archive/refs/heads/main.tar.gz";
inline constexpr const char* kCodeloadPath = "/owner/scientific-agent-skills/tar.gz/refs/heads/main";
inline constexpr const char* kLegacyPath = "/owner/claude-scientific-skills/archive/refs/heads/main.tar.gz";
// The repository's raw files: kRawFiles + "/skills/<folder>/SKILL.md".
inline constexpr const char* kRawFiles = "/owner/scientific-agent-skills/main";
inline constexpr const char* kRawCurrent = "/owner/scientific-agent-skills/main/skills";
inline constexpr const char* kRawLegacy = "/owner/claude-scientific-skills/main/scientific-skills";

inline constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                  "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

// Requests to the loopback host must not go to a proxy of the machine.
inline void clear_proxy_variables() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
}

// Writes the host's CA and the "skills-settings.json" that send every source
// of `owner`'s repositories to `host`: its archive service under "localhost",
// so that the sources' labels differ.
inline void point_settings_at(const FakeCodeHost& host, const std::filesystem::path& data_dir,
                              const std::string& owner = "owner") {
  std::filesystem::create_directories(data_dir);
  const std::filesystem::path ca = data_dir / "skills-test-ca.pem";
  host.write_ca_file(ca);
  std::ofstream(data_dir / "skills-settings.json", std::ios::trunc)
      << "{\"codeHost\": \"" << host.base("127.0.0.1") << "\", \"archiveHost\": \"" << host.base("localhost")
      << "\", \"rawHost\": \"" << host.base("127.0.0.1") << "\", \"owner\": \"" << owner << "\", \"extraCaFile\": \""
      << ca.string() << "\"}";
}

}  // namespace lumora::fakes
