// Benchmark of the skills installation against the plain shell pipeline on
// the same archive and machine:
//   download_ratio the download alone: our client into memory over
//                  `curl -o /dev/null` (for reading install_ratio)
//   install_ratio  the installer's wall time (download over HTTPS from our
//                  fake code host on loopback, unpack, stage, swap into
//                  place) over `curl | tar -xz` followed by `cp -r` of the
//                  skills into the same kind of target (goal <= 1.5)
// The archive holds 300 skills, about 40 MB on the wire. Both sides start
// from an empty target each round; rounds alternate, and the ratio compares
// medians (the best-of-rounds ratio is printed too, for a busy machine).
// Usage: skills-bench <scratch folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/skills/http_client.h"
#include "core/skills/installer.h"
#include "core/skills/settings.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/fakes/code_host/skills_repository.h"
#include "tests/fakes/code_host/tarball.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumora;

namespace {

constexpr int kSkills = 300;
// At 300 skills this makes 300 × 133,120 = 39,936,000 payload bytes. Since gzip cannot shrink
// random data, nearly all of it crosses the wire.
constexpr std::size_t kPayloadBytes = 130 * 1024;  // per skill, incompressible

[[noreturn]] void die(const std::string& message) {
  std::cerr << "skills-bench: " << message << "\n";
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its own copy, so sorting leaves the caller's round order alone. The list must not be
// empty. An odd count gives the middle value; an even count gives the upper of the two middle
// ones, so for two rounds it is the slower one.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Builds the whole tarball in memory: one top folder, then for each skill a folder entry followed
// by its three files. The folder names matter to the baseline in main, which copies from the same
// `scientific-agent-skills-main/skills` path after unpacking.
std::string archive() {
  // The fixed seed gives the same payload on every run, so results from separate runs are measured
  // on equal data.
  std::mt19937_64 random(7);
  std::vector<fakes::TarEntry> entries{{fakes::TarEntry::Type::folder, "scientific-agent-skills-main/"}};
  for (int i = 0; i < kSkills; ++i) {
    const std::string dir = "scientific-agent-skills-main/skills/skill-" + std::to_string(i) + "/";
    std::string payload(kPayloadBytes, '\0');
    // Each byte is the low eight bits of a fresh 64-bit draw.
    for (char& c : payload) c = static_cast<char>(random());
    std::string script;
    for (int line = 0; line < 60; ++line) script += "print('step " + std::to_string(line) + " of skill " + std::to_string(i) + "')\n";
    entries.push_back({fakes::TarEntry::Type::folder, dir});
    entries.push_back({fakes::TarEntry::Type::file, dir + "SKILL.md",
                       "# Skill " + std::to_string(i) + "\n\nWhat skill " + std::to_string(i) + " does.\n"});
    entries.push_back({fakes::TarEntry::Type::file, dir + "scripts/run.py", script});
    entries.push_back({fakes::TarEntry::Type::file, dir + "references/data.bin", payload});
  }
  return fakes::make_tar_gz(entries);
}

// Returns the shell's exit code, or -1 when it did not exit normally, for instance when a signal
// ended it. Callers therefore only need to compare with 0.
int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: skills-bench <scratch folder> [rounds]");
  const fs::path scratch = argv[1];
  // A non-numeric argument becomes 0 in atoi and is then raised to 1. At least one round must run,
  // because the medians and minimums at the end read from the filled vectors.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Has to come before the first request, since curl takes proxy settings from the environment.
  fakes::clear_proxy_variables();

  const std::string bytes = archive();
  fakes::FakeCodeHost host;
  const std::string path = fakes::kArchivePath;
  host.route(path, fakes::Reply{200, bytes});
  const fs::path data = scratch / "data";
  fakes::point_settings_at(host, data);
  // Passed to curl as --cacert, so the baseline also verifies the certificate and pays for a full
  // TLS handshake.
  const fs::path ca = data / "skills-test-ca.pem";

  std::vector<double> ours, baseline, ours_download, curl_download;
  const auto settings = skills::load_skills_settings(data);
  if (!settings.ok()) die(settings.error());
  // The client reads the host's hooks from a backend: one with none.
  auto hookless = Backend::open(
      BackendConfig{scratch / "client-data", scratch / "client-home", scratch / "client-temp"}, EventSink::discard());
  if (!hookless.ok()) die(hookless.error());
  for (int round = 0; round < rounds; ++round) {
    // Built before the clock starts, so client setup stays out of the measured time, while curl's
    // figure includes starting the shell and the process.
    auto client = skills::build_skills_http_client(*hookless, 240, nullptr, *settings);
    if (!client.ok()) die(client.error());
    std::string body;
    skills::HttpHandlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    auto start = Clock::now();
    if (skills::http_get(*client, host.base() + path, "bench", handlers, skills::Stop()).failure !=
        skills::HttpFailure::none)
      die("download failed");
    ours_download.push_back(seconds_since(start));
    // Compared after the time is recorded, so checking some 40 MB does not count as download time.
    if (body != bytes) die("downloaded bytes differ");
    start = Clock::now();
    if (run_shell("curl -sS --fail --cacert " + quoted(ca) + " -o /dev/null " + host.base() + path) != 0)
      die("curl failed");
    curl_download.push_back(seconds_since(start));
  }
  hookless->shutdown();
  for (int round = 0; round < rounds; ++round) {
    const fs::path home = scratch / ("home-" + std::to_string(round));
    const fs::path temp = scratch / ("temp-" + std::to_string(round));
    fs::create_directories(home);
    // Each round gets its own home and temp folders but shares the data folder, where the settings
    // pointing at the fake host live. Opening the backend is not timed.
    auto backend = Backend::open(BackendConfig{data, home, temp}, EventSink::discard());
    if (!backend.ok()) die(backend.error());
    const auto commands = core_commands(*backend);  // installs the skills state
    const OperationContext ctx{*backend, EventSink::discard()};
    auto start = Clock::now();
    auto result = skills::install_skills_with_timeout(ctx, home / ".agents" / "skills");
    ours.push_back(seconds_since(start));
    if (!result.ok()) die(result.error());
    // A partial install would look fast, so a wrong count ends the run instead of entering the
    // ratio.
    if (result->skills_installed != kSkills) die("installed " + std::to_string(result->skills_installed));
    backend->shutdown();

    const fs::path base_home = scratch / ("base-home-" + std::to_string(round));
    const fs::path unpacked = scratch / ("base-tmp-" + std::to_string(round));
    fs::create_directories(base_home / ".agents" / "skills");
    fs::create_directories(unpacked);
    // tar unpacks while curl is still downloading, and cp starts only once the pipeline succeeds.
    // The trailing `/.` copies the contents of the skills folder, so skills land directly in the
    // target and not in a nested `skills` folder.
    const std::string command = "curl -sS --fail --cacert " + quoted(ca) + " " + host.base() + path +
                                " | tar -xz -C " + quoted(unpacked) + " && cp -r " +
                                quoted(unpacked / "scientific-agent-skills-main/skills") + "/. " +
                                quoted(base_home / ".agents" / "skills");
    start = Clock::now();
    if (run_shell(command) != 0) die("baseline failed: " + command);
    baseline.push_back(seconds_since(start));
    // Clean-up follows both measurements, so deleting is never timed and the unpacked trees do not
    // pile up over the rounds.
    fs::remove_all(home);
    fs::remove_all(base_home);
    fs::remove_all(unpacked);
  }

  std::printf("archive_bytes: %zu\n", bytes.size());
  std::printf("skills: %d\n", kSkills);
  std::printf("download_seconds: %.3f\n", median(ours_download));
  std::printf("curl_download_seconds: %.3f\n", median(curl_download));
  std::printf("download_ratio: %.3f\n", median(ours_download) / median(curl_download));
  std::printf("install_seconds: %.3f\n", median(ours));
  std::printf("baseline_seconds: %.3f\n", median(baseline));
  std::printf("install_ratio: %.3f\n", median(ours) / median(baseline));
  // Divides the fastest install by the fastest baseline, which may come from different rounds.
  std::printf("install_ratio_best: %.3f\n",
              *std::min_element(ours.begin(), ours.end()) / *std::min_element(baseline.begin(), baseline.end()));
  return 0;
}
