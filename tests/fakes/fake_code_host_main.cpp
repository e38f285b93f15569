// Our fake code host as a program, for end-to-end tests of the skills dialog:
// serves a skills repository archive (the first N folders of the catalogue,
// each with a SKILL.md) and their raw SKILL.md files over HTTPS on loopback,
// and writes the settings that point the application at it into its data
// folder. Runs until its standard input closes or it is signalled.
//   fake-code-host --data-dir DIR [--skills N] [--chunk-pause-ms N] [--fail-first]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "core/skills/catalogue.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/fakes/code_host/skills_repository.h"
#include "tests/fakes/code_host/tarball.h"

namespace fs = std::filesystem;
using namespace lumora;

int main(int argc, char** argv) {
  fs::path data_dir;
  std::size_t count = 12;
  int pause_ms = 20;
  bool fail_first = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--fail-first") fail_first = true;
    else if (flag == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
    else if (flag == "--skills" && i + 1 < argc) count = std::strtoul(argv[++i], nullptr, 10);
    else if (flag == "--chunk-pause-ms" && i + 1 < argc) pause_ms = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: fake-code-host --data-dir DIR [--skills N] [--chunk-pause-ms N] [--fail-first]\n");
      return 2;
    }
  }
  if (data_dir.empty()) return 2;

  std::vector<std::pair<std::string, std::string>> skills;  // folder, display name
  std::set<std::string> seen;
  for (const auto& category : skills::skill_categories())
    for (const auto& entry : category.skills)
      if (skills.size() < count && seen.insert(entry.folder).second) skills.emplace_back(entry.folder, entry.name);

  std::vector<fakes::TarEntry> entries{{fakes::TarEntry::Type::folder, "scientific-agent-skills-main/"}};
  // Incompressible filler, so that the download takes a while and reports progress.
  std::mt19937 random(1);
  std::string filler(256 * 1024, '\0');
  for (char& c : filler) c = static_cast<char>(random());
  fakes::FakeCodeHost host;
  for (const auto& [folder, name] : skills) {
    const std::string text = "# " + name + "\n\nThe " + name + " skill, served by the fake code host.\n";
    const std::string dir = "scientific-agent-skills-main/skills/" + folder + "/";
    entries.push_back({fakes::TarEntry::Type::file, dir + "SKILL.md", text});
    entries.push_back({fakes::TarEntry::Type::file, dir + "references/notes.txt", filler});
    host.route(std::string(fakes::kRawCurrent) + "/" + folder + "/SKILL.md", fakes::Reply{200, text});
  }
  fakes::Reply archive{200, fakes::make_tar_gz(entries)};
  archive.chunk_size = 64 * 1024;
  archive.chunk_pause = std::chrono::milliseconds(pause_ms);
  if (!fail_first) host.route(fakes::kArchivePath, archive);
  host.route(fakes::kCodeloadPath, archive);
  host.route(fakes::kLegacyPath, archive);

  fakes::point_settings_at(host, data_dir);
  std::cout << "fake-code-host listening on " << host.port() << std::endl;

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Until standard input closes (the test that started us is gone) or a signal comes.
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    timespec zero{0, 0};
    if (sigtimedwait(&signals, nullptr, &zero) > 0) break;
  }
  return 0;
}
