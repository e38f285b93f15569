// Project listing and snapshot against the command-line tools that do the
// same walk: `find -type f` for the listing, `git hash-object --stdin-paths`
// (which reads every file whole) for the default-policy snapshot. Both sides
// run warm, several times, in the same process run; the best time counts.
//
//   project-files-bench --dir <scratch folder> [--files 10000] [--runs 15]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/backend.h"
#include "core/projects/files.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"

using namespace bench;

int main(int argc, char** argv) {
  int count = 10000;
  int runs = 15;
  const fs::path dir = read_options(argc, argv, {{"--files", &count}, {"--runs", &runs}});
  const fs::path root = dir / "project";
  fs::create_directories(root);
  const auto files = generate(root, count);

  auto backend = lumora::Backend::open(
      lumora::BackendConfig{dir / "data", dir / "home", dir / "temp"}, lumora::EventSink::discard());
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
