// Applying an agent proposal against the git CLI on a generated 2,000-file
// project. The proposal changes 200 files that the user also edited while
// the agent worked, in other lines, so every one is a real three-way text
// merge. Lumora's side is the whole `proposal_apply` operation: merge, the
// journal, the files written and one history commit, each durable. The
// baseline runs `git merge-file` on the same 200 triples and then
// `git commit -a`, on a copy of the same repository, with the same
// durability (core.fsync=committed,index); the ratio against git's default,
// which flushes nothing, is printed too. Every side runs several rounds, the
// best one counts.
//
//   proposals-bench --dir <scratch folder> [--files 2000] [--changed 200] [--runs 3]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/api/install.h"
#include "core/backend.h"
#include "core/projects/registry.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/operations.h"
#include "core/proposals/store.h"
#include "core/proposals/turns.h"
#include "core/services/router.h"

using namespace bench;

namespace {

void git(const fs::path& repo, std::vector<std::string> args, const std::vector<std::string>& config = {}) {
  std::vector<std::string> argv = {"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid"};
  argv.insert(argv.end(), config.begin(), config.end());
  argv.insert(argv.end(), args.begin(), args.end());
  run(argv, repo, {});
}

// A LaTeX section of about sixty lines.
std::string section(int file) {
  std::string text = "\\section{Part " + std::to_string(file) + "}\n";
  for (int line = 0; line < 60; ++line)
    text += "Sentence " + std::to_string(line) + " of part " + std::to_string(file) +
            " says something about the results and their meaning.\n";
  return text;
}

std::string replace_line(std::string text, int line, const std::string& by) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  return text.replace(start, end - start, by);
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

struct Round {
  std::vector<std::string> base, ours, theirs;
};

// The user's edit (near the top) and the agent's (near the end) of each file.
Round make_round(const fs::path& root, const std::vector<std::string>& changed, int round) {
  Round r;
  for (const std::string& path : changed) {
    r.base.push_back(read(root / path));
    r.ours.push_back(replace_line(r.base.back(), 3, "The user rewrote this sentence in round " + std::to_string(round) + "."));
    r.theirs.push_back(replace_line(r.base.back(), 55, "The agent rewrote this sentence in round " + std::to_string(round) + "."));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  int changed_count = 200;
  int runs = 3;
  const fs::path dir =
      fs::canonical(read_options(argc, argv, {{"--files", &count}, {"--changed", &changed_count}, {"--runs", &runs}}));
  const fs::path ours = dir / "ours";
  const fs::path theirs = dir / "theirs";
  fs::create_directories(ours);
  const auto files = generate(ours, count);
  std::vector<std::string> changed;
  for (int i = 0; i < changed_count; ++i) {
    changed.push_back(files[static_cast<std::size_t>(i) * files.size() / changed_count]);
    put(ours / changed.back(), section(i));
  }
  git(ours, {"init", "-q"});
  git(ours, {"add", "-A"});
  git(ours, {"commit", "-q", "-m", "start"});
  run({"cp", "-a", ours.native(), theirs.native()}, dir, {});

  using namespace lumora;
  auto made = Backend::open(BackendConfig{dir / "data", dir / "home", dir / "temp"},
                                               EventSink::discard());
  if (!made.ok()) die(made.error());
  Backend backend = *made;
  const auto table = core_commands(backend);
  auto project = projects::project_register(backend, ours);
  if (!project.ok()) die(project.error());
  if (auto ready = proposals::history_before_turn(backend, project->id); !ready.ok()) die(ready.error());

  double apply_ms = 1e300;
  for (int round = 1; round <= runs; ++round) {
    const Round r = make_round(ours, changed, round);
    auto proposal = proposals::begin_for_chat(backend, project->id, std::nullopt, std::string("Revise the results"),
                                              "chat-" + std::to_string(round));
    if (!proposal.ok()) die(proposal.error());
    auto workspace = proposals::root(backend, *proposal);
    for (std::size_t i = 0; i < changed.size(); ++i) {
      put(*workspace / changed[i], r.theirs[i]);
      put(ours / changed[i], r.ours[i]);
    }
    if (auto ended = proposals::finish(backend, proposal->id, false); !ended.ok()) die(ended.error());
    auto current = proposals::load(backend, proposal->id);
    Json args{{"proposalId", current->id}, {"generation", current->generation}};
    const auto start = Clock::now();
    auto applied = services::project_service(backend, project->id, "proposal_apply", args);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!applied.ok()) die(applied.error());
    if (!(*applied)["conflicts"].empty()) die("the merge conflicted: " + applied->dump());
    apply_ms = std::min(apply_ms, ms);
  }
  backend.shutdown();

  const std::vector<std::string> durable = {"-c", "core.fsync=committed,index", "-c", "core.fsyncMethod=fsync"};
  auto git_round = [&](int round, const std::vector<std::string>& config) {
    const Round r = make_round(theirs, changed, round);
    const fs::path scratch = dir / "triples";
    fs::create_directories(scratch);
    for (std::size_t i = 0; i < changed.size(); ++i) {
      put(theirs / changed[i], r.ours[i]);
      put(scratch / ("base-" + std::to_string(i)), r.base[i]);
      put(scratch / ("theirs-" + std::to_string(i)), r.theirs[i]);
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < changed.size(); ++i)
      git(theirs, {"merge-file", changed[i], (scratch / ("base-" + std::to_string(i))).native(),
                   (scratch / ("theirs-" + std::to_string(i))).native()});
    git(theirs, {"commit", "-a", "-q", "-m", "docs(agent): Revise the results"}, config);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  double git_ms = 1e300;
  double git_default_ms = 1e300;
  int round = runs;
  for (int i = 0; i < runs; ++i) git_ms = std::min(git_ms, git_round(++round, durable));
  for (int i = 0; i < runs; ++i) git_default_ms = std::min(git_default_ms, git_round(++round, {}));

  std::printf("files: %d\n", count);
  std::printf("changed: %d\n", changed_count);
  std::printf("apply_ms: %.2f\n", apply_ms);
  std::printf("git_merge_commit_ms: %.2f\n", git_ms);
  std::printf("apply_ratio: %.2f\n", apply_ms / git_ms);
  std::printf("git_merge_commit_default_ms: %.2f\n", git_default_ms);
  std::printf("apply_ratio_default_git: %.2f\n", apply_ms / git_default_ms);
  return 0;
}
