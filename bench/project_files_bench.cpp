// Project listing and snapshot against the command-line tools that do the
// same walk: `find -type f` for the listing, `git hash-object --stdin-paths`
// (which reads every file whole) for the default-policy snapshot. Both sides
// run warm, several times, in the same process run; the best time counts.
//
//   project-files-bench --dir <scratch folder> [--files 10000] [--runs 15]
#include <algorithm>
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
#include <vector>

#include "core/backend.h"
#include "core/projects/files.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "project-files-bench: %s\n", text.c_str());
  std::exit(1);
}

// A LaTeX-shaped tree: 20 chapters of 10 sections each, files at every
// level, sizes from a few hundred bytes to a few kilobytes.
std::vector<std::string> generate(const fs::path& root, int count) {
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

double best_ms(int runs, const std::function<void()>& body) {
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
void run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input) {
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

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int count = 10000;
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dir") dir = argv[i + 1];
    else if (key == "--files") count = std::atoi(argv[i + 1]);
    else if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else die("unknown option " + key);
  }
  if (dir.empty()) die("--dir is required");
  dir = fs::absolute(dir);
  const fs::path root = dir / "project";
  fs::create_directories(root);
  const auto files = generate(root, count);

  auto backend = lumora::Backend::with_directory_preparer(
      lumora::BackendConfig{dir / "data", dir / "home", dir / "temp"}, lumora::EventSink::discard(),
      lumora::DirectoryPreparer{});
  if (!backend.ok()) die(backend.error());
  auto project = lumora::projects::project_register(*backend, root);
  if (!project.ok()) die(project.error());
  const fs::path canonical = project->root;

  // The listing as the command answers it: walked, then made JSON.
  std::size_t listed = 0;
  const double list_ms = best_ms(runs, [&] {
    auto listing = lumora::projects::project_list(*backend, project->id);
    if (!listing.ok()) die(listing.error());
    lumora::OrderedJson json = lumora::projects::listing_json(std::move(*listing));
    listed = json["files"].size();
  });
  const double walk_ms = best_ms(runs, [&] {
    lumora::projects::Listing listing;
    if (!lumora::projects::project_list_walk(canonical, canonical, listing).ok()) die("walk failed");
  });
  const double find_ms = best_ms(runs, [&] { run({"find", canonical.native(), "-type", "f"}, canonical, {}); });

  std::size_t kept = 0;
  const double snapshot_ms = best_ms(runs, [&] {
    auto snapshot = lumora::projects::snapshot(canonical);
    if (!snapshot.ok()) die(snapshot.error());
    kept = snapshot->size();
  });
  const fs::path paths = dir / "paths.txt";
  {
    std::ofstream out(paths);
    for (const std::string& file : files) out << file << '\n';
  }
  const double git_ms =
      best_ms(runs, [&] { run({"git", "hash-object", "--no-filters", "--stdin-paths"}, canonical, paths); });

  backend->shutdown();
  if (listed != files.size() || kept != files.size())
    die("expected " + std::to_string(files.size()) + " files, listed " + std::to_string(listed) + ", kept " +
        std::to_string(kept));

  std::printf("files: %zu\n", files.size());
  std::printf("list_ms: %.2f\n", list_ms);
  std::printf("list_walk_ms: %.2f\n", walk_ms);
  std::printf("find_ms: %.2f\n", find_ms);
  std::printf("list_ratio: %.2f\n", list_ms / find_ms);
  std::printf("snapshot_ms: %.2f\n", snapshot_ms);
  std::printf("git_hash_object_ms: %.2f\n", git_ms);
  std::printf("snapshot_ratio: %.2f\n", snapshot_ms / git_ms);
  return 0;
}
