// Document history against the git CLI on a generated 10,000-file project:
// `history_status` against `git status --porcelain`, and a one-file
// checkpoint against `git add <file> && git commit -q`. Each side works on
// its own copy of the same repository; both run warm, several times, in the
// same process run, and the best time counts.
//
// A checkpoint is durable when it returns (objects, the branch and the index
// are flushed to disk), so the baseline git is given the same durability
// (core.fsync=committed,index); the ratio against git's default, which
// flushes none of them, is printed as well.
//
//   history-bench --dir <scratch folder> [--files 10000] [--runs 9]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/history/acceptance.h"
#include "core/history/restore.h"
#include "core/history/setup.h"

using namespace bench;

namespace {

void git(const fs::path& repo, std::vector<std::string> args, const std::vector<std::string>& config = {}) {
  std::vector<std::string> argv = {"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid"};
  argv.insert(argv.end(), config.begin(), config.end());
  argv.insert(argv.end(), args.begin(), args.end());
  run(argv, repo, {});
}

void touch(const fs::path& file, int round) {
  std::ofstream(file, std::ios::binary | std::ios::app) << "edit " << round << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  int runs = 9;
  const fs::path dir = fs::canonical(read_options(argc, argv, {{"--files", &count}, {"--runs", &runs}}));
  const fs::path ours = dir / "ours";
  const fs::path theirs = dir / "theirs";
  fs::create_directories(ours);
  const auto files = generate(ours, count);
  git(ours, {"init", "-q"});
  git(ours, {"add", "-A"});
  // The first commit leaves 10,000 loose objects, enough for git to start a
  // packing of its own in the background, which would then run beside the
  // copy and the measurements. Packed here instead, in the foreground, so both
  // copies start from the same packed repository, as a project used for a
  // while has.
  git(ours, {"commit", "-q", "-m", "start"}, {"-c", "gc.auto=0"});
  git(ours, {"gc", "-q"});
  run({"cp", "-a", ours.native(), theirs.native()}, dir, {});

  const lumora::history::Location location{ours, dir / "home"};
  if (auto set_up = lumora::history::initialize(location, std::nullopt); !set_up.ok()) die(set_up.error());
  // A first checkpoint replaces git's index with ours.
  touch(ours / files[1], 0);
  if (auto first = lumora::history::checkpoint(location, "warm up"); !first.ok()) die(first.error());

  const double status_ms = best_ms(runs, [&] {
    auto shown = lumora::history::status(location);
    if (!shown.ok()) die(shown.error());
  });
  const double git_status_ms = best_ms(runs, [&] { git(theirs, {"status", "--porcelain"}); });

  const std::string edited = files[count / 2];
  int round = 0;
  const double commit_ms = best_ms(runs, [&] {
    touch(ours / edited, ++round);
    auto recorded = lumora::history::checkpoint(location, "docs(history): save document");
    if (!recorded.ok()) die(recorded.error());
    if (!*recorded) die("nothing was recorded");
  });
  const std::vector<std::string> durable = {"-c", "core.fsync=committed,index", "-c", "core.fsyncMethod=fsync"};
  const double git_commit_ms = best_ms(runs, [&] {
    touch(theirs / edited, ++round);
    git(theirs, {"add", edited}, durable);
    git(theirs, {"commit", "-q", "-m", "save"}, durable);
  });
  const double git_commit_default_ms = best_ms(runs, [&] {
    touch(theirs / edited, ++round);
    git(theirs, {"add", edited});
    git(theirs, {"commit", "-q", "-m", "save"});
  });

  std::printf("files: %zu\n", files.size());
  std::printf("status_ms: %.2f\n", status_ms);
  std::printf("git_status_ms: %.2f\n", git_status_ms);
  std::printf("status_ratio: %.2f\n", status_ms / git_status_ms);
  std::printf("commit_ms: %.2f\n", commit_ms);
  std::printf("git_commit_ms: %.2f\n", git_commit_ms);
  std::printf("commit_ratio: %.2f\n", commit_ms / git_commit_ms);
  std::printf("git_commit_default_ms: %.2f\n", git_commit_default_ms);
  std::printf("commit_ratio_default_git: %.2f\n", commit_ms / git_commit_default_ms);
  return 0;
}
