// What the benchmarks share: a generated LaTeX-shaped project, the best of
// several warm runs, and running a baseline tool as a child process.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::exit(1);
}

// A LaTeX-shaped tree: 20 chapters of 10 sections each, files at every
// level, sizes from a few hundred bytes to a few kilobytes.
// Reads "--name value" pairs: each known name sets its integer, "--dir" the
// working folder, which is required and made absolute. Anything else ends the run.
inline fs::path read_options(int argc, char** argv, const std::vector<std::pair<std::string, int*>>& numbers) {
  fs::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dir") {
      dir = argv[i + 1];
      continue;
    }
    auto it = std::find_if(numbers.begin(), numbers.end(), [&](const auto& n) { return n.first == key; });
    if (it == numbers.end()) die("unknown option " + key);
    *it->second = std::atoi(argv[i + 1]);
  }
  if (dir.empty()) die("--dir is required");
  return fs::absolute(dir);
}

inline std::vector<std::string> generate(const fs::path& root, int count) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> size(200, 6000);
  const char* extensions[] = {"tex", "bib", "sty", "png", "tikz", "csv"};
  std::vector<std::string> files;
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string folder;
    if (i % 50 != 0) folder = "chapter-" + std::to_string(i % 20) + "/";
    if (i % 7 != 0 && !folder.empty()) folder += "section-" + std::to_string(i % 10) + "/";
    const std::string relative = folder + "file-" + std::to_string(i) + "." + extensions[i % 6];
    fs::create_directories(root / folder);
    text.assign(static_cast<std::size_t>(size(random)), ' ');
    for (std::size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>('a' + (random() % 26));
    std::ofstream(root / relative, std::ios::binary) << text;
    files.push_back(relative);
  }
  return files;
}

inline double best_ms(int runs, const std::function<void()>& body) {
  body();  // warm the caches and the page cache
  body();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Runs a program with stdin from `input` (or /dev/null) and stdout to
// /dev/null, in `cwd`, and waits for it.
inline void run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
}

}  // namespace bench
