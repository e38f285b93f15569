// Benchmark of the proposal builds on the generated 300-page document:
//   build_overhead_ratio  a cold `proposal_compile` (capture, compile with
//                         SyncTeX, mapping every box, storing the artifact,
//                         the answer with PDF and boxes) over the same engine
//                         and bibliography passes run directly (goal <= 1.15)
//   cached_ratio          `proposal_compile` of the same side again, which only
//                         re-reads the finished build, over one bare engine
//                         pass (goal <= 0.05)
// Medians of alternating rounds, each on a new proposal, so every build is
// cold; the bare side runs in a fresh copy each time.
// Usage: visual-bench --dir <scratch folder> [--rounds N] [--repeats N]
#include <sys/resource.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "bench/tex_document.h"
#include "core/api/install.h"
#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/latex/passes.h"
#include "core/latex/tools.h"
#include "core/projects/snapshot.h"
#include "core/proposals/store.h"

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int repeats = 5;
  const fs::path scratch = bench::read_options(argc, argv, {{"--rounds", &rounds}, {"--repeats", &repeats}});
  rounds = std::max(rounds, 1);
  repeats = std::max(repeats, 1);
  // The compiles run at a lowered priority; so does everything here, so both
  // sides compete for the CPU alike.
  ::setpriority(PRIO_PROCESS, 0, 10);

  fs::remove_all(scratch);
  const fs::path source = scratch / "source";
  texdoc::generate_project(source);
  const auto pdflatex = latex::find_texlive_binary("pdflatex");
  const auto bibtex = latex::find_texlive_binary("bibtex");
  if (!pdflatex.ok() || !bibtex.ok()) bench::die("TeX Live is not installed");
  std::vector<std::string> engine = {pdflatex->native()};
  for (const std::string& arg : latex::engine_arguments("main.tex")) engine.push_back(arg);

  auto backend = Backend::open(
      BackendConfig{scratch / "data", scratch / "home", scratch / "temp"}, EventSink{});
  if (!backend.ok()) bench::die("backend: " + backend.error());
  const dispatch::CommandTable table = core_commands(*backend);
  const fs::path root = scratch / "project";
  fs::copy(source, root, fs::copy_options::recursive);
  auto registered = dispatch::invoke(table, *backend, "project_register", Json{{"root", root.native()}});
  if (!registered.ok) bench::die("project_register failed: " + registered.error.dump());
  const std::string project_id = registered.value["id"].get<std::string>();
  auto files = projects::isolated_snapshot(root);
  if (!files.ok()) bench::die("snapshot: " + files.error());

  auto compile = [&](const proposals::Proposal& proposal) {
    auto answer = dispatch::invoke(
        table, *backend, "project_service",
        Json{{"projectId", project_id},
             {"operation", "proposal_compile"},
             {"args", {{"proposalId", proposal.id}, {"generation", proposal.generation}, {"mainFile", "main.tex"}}}});
    if (!answer.ok) bench::die("proposal_compile failed: " + answer.error.dump());
    return answer;
  };

  std::vector<double> bare, ours;
  std::optional<proposals::Proposal> last;
  std::size_t pdf_bytes = 0, boxes = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path direct = scratch / ("direct-" + std::to_string(round));
    fs::copy(source, direct, fs::copy_options::recursive);
    auto start = Clock::now();
    texdoc::direct_build(engine, bibtex->native(), direct, "main");
    bare.push_back(seconds_since(start));

    auto proposal = proposals::create(*backend, project_id, std::nullopt, *files, *files, std::nullopt);
    if (!proposal.ok()) bench::die("proposal: " + proposal.error());
    start = Clock::now();
    auto answer = compile(*proposal);
    ours.push_back(seconds_since(start));
    pdf_bytes = answer.value["bytes"].size();
    boxes = answer.value["locations"].size();
    last = *proposal;
  }

  // One bare engine pass over a finished build, against the cached request.
  std::vector<double> pass, cached;
  const fs::path direct = scratch / "direct-0";
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    texdoc::run(engine, direct);
    pass.push_back(seconds_since(start));
    start = Clock::now();
    compile(*last);
    cached.push_back(seconds_since(start));
  }
  backend->shutdown();

  const double bare_median = texdoc::median(bare), ours_median = texdoc::median(ours);
  std::printf("pdf_bytes: %zu\n", pdf_bytes);
  std::printf("locations: %zu\n", boxes);
  std::printf("bare_build_s: %.3f\n", bare_median);
  std::printf("proposal_compile_cold_s: %.3f\n", ours_median);
  std::printf("build_overhead_ratio: %.3f\n", ours_median / bare_median);
  std::printf("bare_pass_s: %.3f\n", texdoc::median(pass));
  std::printf("proposal_compile_cached_s: %.4f\n", texdoc::median(cached));
  std::printf("cached_ratio: %.4f\n", texdoc::median(cached) / texdoc::median(pass));
  return 0;
}
