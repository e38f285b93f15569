// Benchmark of the compile pipeline and the SyncTeX searches against their
// baselines on the same machine and documents:
//   compile_overhead_ratio       the pipeline's wall time over the same engine
//                                and bibliography commands run directly, the
//                                extra runs a log asks for counted on both
//                                sides (goal <= 1.05)
//   synctex_forward_ratio        forward searches over `synctex view` (goal <= 0.25)
//   synctex_inverse_ratio        inverse searches over `synctex edit` (goal <= 0.25)
//   synctex_forward_first_ratio  the first forward search after a compile,
//                                over one `synctex view` (goal <= 0.25)
//   synctex_inverse_first_ratio  the same for the inverse search (goal <= 0.25)
//   synctex_forward_large_ratio  per query, on the KOMA-Script guide (over 500
//                                pages, 36 MB of SyncTeX text), over `synctex
//                                view` on it (goal <= 0.05)
//   synctex_inverse_large_ratio  the same over `synctex edit` (goal <= 0.05)
//   edit_compile_ratio_biber     a one-line edit then a compile, over `latexmk`
//                                doing the same in the same run, on the
//                                document with a Biber bibliography
//                                (goal <= 1.0); the outputs compared: pages,
//                                undefined references and citations, rerun
//                                requests
//   edit_compile_ratio_plain     the same on the document without citations
//                                (goal <= 1.0)
//   edit_compile_ratio           the larger of the two
//   edit_compile_*_pipeline_seconds  the part of our edit-compile spent
//                                outside the engine's own runs
// The searches run as the project service runs them, with the backend's
// SyncTeX cache. The first-jump figures go through the project service
// itself: "compile_latex" indexes the new data while the engine writes it
// (what it could not, once the compile returns, off the caller's path), and
// the jump asked for as soon as the answer is in waits for that index if it
// is not ready yet. Each `synctex` command parses the file anew.
// The compile ratio compares medians of alternating rounds (a fresh copy of
// the project each time, so both sides run every pass from scratch); on a
// busy machine the best-of-rounds ratio is printed too.
// Usage: latex-bench <scratch folder> [compile rounds] [--no-large] [--edit-only]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/latex/passes.h"
#include "core/latex/pipeline.h"
#include "core/latex/state.h"
#include "core/latex/synctex_follow.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/tools.h"
#include "core/projects/paths.h"
#include "core/runtime/shutdown_signal.h"
#include "bench/tex_document.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumora;

namespace {

using texdoc::Citations;
using texdoc::direct_build;
using texdoc::generate_project;
using texdoc::kChapters;
using texdoc::median;
using texdoc::read;
using texdoc::run;
using texdoc::write;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "latex-bench: " << message << "\n";
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value after "<key>:" on its own line of the CLI's answer.
std::string field(const std::string& text, const std::string& key) {
  const auto at = text.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

struct Query {
  std::string file;
  std::uint32_t line;
  std::string text;
};

// Lines longer than 40 characters of `file`, `count` of them spread evenly.
void pick_lines(const fs::path& root, const std::string& file, int count, std::vector<Query>& queries) {
  std::istringstream source(read(root / file));
  std::string text;
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  for (std::uint32_t number = 1; std::getline(source, text); ++number)
    if (text.size() > 40 && text.find('%') == std::string::npos) lines.emplace_back(number, text);
  for (int pick = 1; pick <= count && !lines.empty(); ++pick) {
    const auto& [number, line] = lines[lines.size() * static_cast<std::size_t>(pick) / static_cast<std::size_t>(count + 1)];
    queries.push_back({file, number, line});
  }
}

// Runs `synctex view` for every query; returns seconds.
double cli_views(const std::vector<Query>& queries, const fs::path& build, const std::string& pdf,
                 const std::vector<latex::SourceBox>* ours = nullptr, int* same_page = nullptr) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string out;
    run({"/usr/bin/synctex", "view", "-i", std::to_string(queries[i].line) + ":0:" + queries[i].file, "-o", pdf},
        build, &out);
    if (ours && same_page && field(out, "Page") == std::to_string((*ours)[i].page)) ++*same_page;
  }
  return seconds_since(start);
}

std::string centre_of(const latex::SourceBox& box, const std::string& pdf) {
  char point[160];
  std::snprintf(point, sizeof point, "%u:%.3f:%.3f:%s", box.page, box.x + box.w / 2, box.y + box.h / 2, pdf.c_str());
  return point;
}

// Runs `synctex edit` at the centre of every box; returns seconds.
double cli_edits(const std::vector<latex::SourceBox>& boxes, const fs::path& build, const std::string& pdf,
                 const std::vector<latex::SynctexResult>* ours = nullptr, int* same_line = nullptr) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    std::string out;
    run({"/usr/bin/synctex", "edit", "-o", centre_of(boxes[i], pdf)}, build, &out);
    if (ours && same_line && field(out, "Line") == std::to_string((*ours)[i].line)) ++*same_line;
  }
  return seconds_since(start);
}

int pages_of(const std::string& log) {
  const auto written = log.find("Output written on");
  if (written == std::string::npos) return 0;
  return std::atoi(log.c_str() + log.find(" (", written) + 2);
}

// The first jump after a compile, as the page makes it: "compile_latex"
// through the project service (which indexes the new SyncTeX data as the
// engine writes it), then at once the jump.
// `rounds` fresh compiles for each direction; the medians.
struct FirstJumps {
  double forward = 0, inverse = 0;
};
FirstJumps first_jumps(const fs::path& scratch, const fs::path& source, const std::string& main_file, const Query& query,
                       const latex::SourceBox& box, int rounds) {
  const fs::path folder = scratch / "first-jumps";
  auto backend = Backend::open(
      BackendConfig{folder / "data", folder / "home", folder / "temp"}, EventSink{});
  if (!backend.ok()) die("backend: " + backend.error());
  const dispatch::CommandTable table = core_commands(*backend);
  auto service = [&](const std::string& id, const std::string& operation, Json args) {
    return dispatch::invoke(table, *backend, "project_service",
                            Json{{"projectId", id}, {"operation", operation}, {"args", std::move(args)}});
  };
  std::vector<double> forward, inverse;
  for (int round = 0; round < 2 * rounds; ++round) {
    const fs::path root = folder / ("project-" + std::to_string(round));
    fs::copy(source, root, fs::copy_options::recursive);
    auto registered = dispatch::invoke(table, *backend, "project_register", Json{{"root", root.native()}});
    if (!registered.ok) die("project_register failed: " + registered.error.dump());
    const std::string id = registered.value["id"].get<std::string>();
    auto compiled = service(id, "compile_latex", Json{{"mainFile", main_file}});
    if (!compiled.ok) die("compile failed: " + compiled.error.dump());
    const auto start = Clock::now();
    if (round % 2 == 0) {
      // The page takes the revision from the compile's answer, as here.
      const std::string revision = compiled.value.is_object() ? compiled.value.value("revision", std::string()) : "";
      if (revision.empty()) die("the compile's answer has no revision");
      auto answer = service(id, "synctex_view",
                            Json{{"mainFile", main_file}, {"filePath", query.file}, {"line", query.line},
                                 {"sourceLine", query.text}, {"pdfRevision", revision}});
      forward.push_back(seconds_since(start));
      if (!answer.ok || answer.value.is_null()) die("forward search failed after a compile");
    } else {
      auto answer = service(id, "synctex_edit", Json{{"page", box.page}, {"x", box.x + box.w / 2}, {"y", box.y + box.h / 2}});
      inverse.push_back(seconds_since(start));
      if (!answer.ok) die("inverse search failed after a compile: " + answer.error.dump());
    }
  }
  backend->shutdown();
  return FirstJumps{median(forward), median(inverse)};
}

// The large document: the KOMA-Script guide as TeX Live installs its
// sources, compiled once by the pipeline, then searched both ways against
// the synctex tool.
void large_document(const fs::path& scratch, int samples) {
  const fs::path root = scratch / "scrguide";
  const fs::path prepare = fs::path(LUMORA_SOURCE_DIR) / "tests/fixtures/realdocs/prepare-koma-script-guide.sh";
  if (run({prepare.native(), root.native()}, scratch) != 0) {
    std::printf("large_document: skipped (the KOMA-Script sources or the tools to prepare them are missing)\n");
    return;
  }
  runtime::ShutdownSignal shutdown;
  latex::LatexCompilerState state;
  auto start = Clock::now();
  auto built = latex::compile_latex(state, shutdown, fs::canonical(root).native(), "scrguide-en.tex");
  const double compile_seconds = seconds_since(start);
  if (!built.ok()) die("the KOMA-Script guide did not compile: " + built.error());
  const fs::path canonical = fs::canonical(root);
  const fs::path build = canonical / ".lumora/build";

  std::vector<Query> queries;
  for (const char* file : {"scrguide-body.tex", "introduction-en.tex", "typearea-en.tex", "scrbookreportarticle-en.tex",
                           "scrlttr2-en.tex", "scrlayer-scrpage-en.tex", "scrbase-en.tex", "tocbasic-en.tex",
                           "scrlayer-en.tex", "scrjura-en.tex"})
    pick_lines(canonical, file, std::max(1, samples / 10), queries);
  const std::string revision = projects::revision(*built);

  std::vector<latex::SourceBox> boxes;
  start = Clock::now();
  for (const Query& q : queries) {
    auto box = latex::synctex_view(canonical, "scrguide-en.tex", q.file, q.line, q.text, revision, &state.synctex);
    if (!box.ok()) die("forward search failed: " + box.error());
    if (!*box) die("forward search found nothing for " + q.file + ":" + std::to_string(q.line));
    boxes.push_back(**box);
  }
  const double ours_forward = seconds_since(start);
  std::vector<latex::SynctexResult> answers;
  start = Clock::now();
  for (const latex::SourceBox& box : boxes) {
    auto answer = latex::synctex_edit(state, canonical.native(), box.page, box.x + box.w / 2, box.y + box.h / 2);
    if (!answer.ok()) die("inverse search failed: " + answer.error());
    answers.push_back(*answer);
  }
  const double ours_inverse = seconds_since(start);

  int same_page = 0, same_line = 0;
  const double cli_forward = cli_views(queries, build, "scrguide-en.pdf", &boxes, &same_page);
  const double cli_inverse = cli_edits(boxes, build, "scrguide-en.pdf", &answers, &same_line);
  const double n = static_cast<double>(queries.size());
  const std::string log = read(build / "scrguide-en.log");
  std::printf("large_document: KOMA-Script guide (scrguide-en.tex)\n");
  std::printf("large_pages: %d\n", pages_of(log));
  std::printf("large_synctex_text_bytes: %zu\n", latex::gunzip_text(read(build / "scrguide-en.synctex.gz"))->size());
  std::printf("large_compile_seconds: %.1f\n", compile_seconds);
  std::printf("large_queries: %zu\n", queries.size());
  std::printf("synctex_forward_large_ms_per_query: %.2f\n", 1000 * ours_forward / n);
  std::printf("synctex_cli_view_large_ms_per_query: %.2f\n", 1000 * cli_forward / n);
  std::printf("synctex_forward_large_ratio: %.4f\n", ours_forward / cli_forward);
  std::printf("synctex_inverse_large_ms_per_query: %.2f\n", 1000 * ours_inverse / n);
  std::printf("synctex_cli_edit_large_ms_per_query: %.2f\n", 1000 * cli_inverse / n);
  std::printf("synctex_inverse_large_ratio: %.4f\n", ours_inverse / cli_inverse);
  const FirstJumps first = first_jumps(scratch, root, "scrguide-en.tex", queries[0], boxes[0], 1);
  std::printf("synctex_forward_first_large_ms: %.2f\n", 1000 * first.forward);
  std::printf("synctex_forward_first_large_ratio: %.3f\n", first.forward / (cli_forward / n));
  std::printf("synctex_inverse_first_large_ms: %.2f\n", 1000 * first.inverse);
  std::printf("synctex_inverse_first_large_ratio: %.3f\n", first.inverse / (cli_inverse / n));
  std::printf("large_forward_page_agreement_with_cli: %d/%zu\n", same_page, queries.size());
  std::printf("large_inverse_line_agreement_with_cli: %d/%zu\n", same_line, queries.size());
}

// What a build's log says of its result: pages, undefined references and
// citations, and whether it asks for another run.
struct LogSummary {
  int pages = 0;
  int undefined = 0;
  bool rerun = false;
  bool operator==(const LogSummary&) const = default;
};
LogSummary summarise(const std::string& log) {
  LogSummary summary{pages_of(log), 0, latex::log_requests_rerun(log)};
  for (std::size_t at = log.find("undefined"); at != std::string::npos; at = log.find("undefined", at + 1))
    ++summary.undefined;
  return summary;
}

// Appends a word to the first line of a paragraph in a chapter: the edit a
// writer makes between two compiles.
void edit_one_line(const fs::path& root, int round) {
  const fs::path chapter = root / "chapters/ch05.tex";
  std::string text = read(chapter);
  const auto at = text.find("\n\n") + 2;
  const auto end = text.find('\n', at);
  text.insert(end, " edited" + std::to_string(round));
  write(chapter, text);
}

// A one-line edit then a compile, by the pipeline (as the project service
// compiles) and by latexmk over its own copy, alternating which goes first.
// Returns the ratio of the medians.
double edit_compile(const fs::path& scratch, Citations citations, const std::string& name, int rounds) {
  const fs::path source = scratch / ("edit-source-" + name);
  generate_project(source, citations);
  const fs::path ours = fs::canonical(scratch) / ("edit-ours-" + name);
  const fs::path theirs = scratch / ("edit-latexmk-" + name);
  fs::copy(source, ours, fs::copy_options::recursive);
  fs::copy(source, theirs, fs::copy_options::recursive);
  const std::vector<std::string> latexmk = {
      "/usr/bin/latexmk", "-pdf", "-pdflatex=pdflatex -synctex=1 -interaction=nonstopmode -shell-restricted %O %S",
      "main.tex"};

  runtime::ShutdownSignal shutdown;
  latex::LatexCompilerState state;
  int our_passes = 0;
  // Time inside the engine's own runs: the rest of a compile is the
  // pipeline's (mirroring, pass decisions, the SyncTeX index, the PDF read).
  double our_engine = 0;
  Clock::time_point pass_start;
  auto compile = [&] {
    latex::SynctexFollower follower(state.synctex, shutdown, latex::persistent_build_dir(ours), "main");
    latex::EnginePassHooks hooks = follower.hooks();
    auto started = hooks.started;
    auto ended = hooks.ended;
    hooks.started = [&, started] {
      ++our_passes;
      pass_start = Clock::now();
      started();
    };
    hooks.ended = [&, ended](bool exited) {
      our_engine += seconds_since(pass_start);
      ended(exited);
    };
    auto built = latex::compile_latex(state, shutdown, ours.native(), "main.tex", latex::kDefaultCompileTimeLimit, &hooks);
    follower.join();
    if (!built.ok()) die("pipeline compile failed: " + built.error());
  };
  auto start = Clock::now();
  compile();
  const double our_cold = seconds_since(start);
  start = Clock::now();
  run(latexmk, theirs);
  const double their_cold = seconds_since(start);

  std::vector<double> our_times, their_times, our_own;
  int matches = 0, our_edit_passes = 0;
  for (int round = 0; round < rounds; ++round) {
    edit_one_line(ours, round);
    edit_one_line(theirs, round);
    for (int side = 0; side < 2; ++side) {
      if ((side + round) % 2 == 0) {
        our_passes = 0;
        our_engine = 0;
        start = Clock::now();
        compile();
        our_times.push_back(seconds_since(start));
        our_own.push_back(our_times.back() - our_engine);
        our_edit_passes += our_passes;
      } else {
        start = Clock::now();
        run(latexmk, theirs);
        their_times.push_back(seconds_since(start));
      }
    }
    if (summarise(read(ours / ".lumora/build/main.log")) == summarise(read(theirs / "main.log"))) ++matches;
  }
  // Nothing changed since: the stored PDF, against latexmk finding all up to date.
  start = Clock::now();
  compile();
  const double our_unchanged = seconds_since(start);
  start = Clock::now();
  run(latexmk, theirs);
  const double their_unchanged = seconds_since(start);

  const LogSummary ours_now = summarise(read(ours / ".lumora/build/main.log"));
  const LogSummary theirs_now = summarise(read(theirs / "main.log"));
  std::printf("edit_compile_%s_pages: %d (latexmk %d)\n", name.c_str(), ours_now.pages, theirs_now.pages);
  std::printf("edit_compile_%s_undefined: %d (latexmk %d)\n", name.c_str(), ours_now.undefined, theirs_now.undefined);
  std::printf("edit_compile_%s_rerun_requested: %d (latexmk %d)\n", name.c_str(), ours_now.rerun, theirs_now.rerun);
  std::printf("edit_compile_%s_outputs_matching: %d/%d\n", name.c_str(), matches, rounds);
  std::printf("edit_compile_%s_engine_passes_per_edit: %.1f\n", name.c_str(), double(our_edit_passes) / rounds);
  std::printf("cold_compile_%s_seconds: %.2f (latexmk %.2f)\n", name.c_str(), our_cold, their_cold);
  std::printf("edit_compile_%s_seconds: %.3f (latexmk %.3f)\n", name.c_str(), median(our_times), median(their_times));
  std::printf("edit_compile_%s_pipeline_seconds: %.3f (outside the engine's runs)\n", name.c_str(), median(our_own));
  std::printf("edit_compile_ratio_%s: %.3f\n", name.c_str(), median(our_times) / median(their_times));
  std::printf("edit_compile_ratio_%s_best_of_rounds: %.3f\n", name.c_str(),
              *std::min_element(our_times.begin(), our_times.end()) /
                  *std::min_element(their_times.begin(), their_times.end()));
  std::printf("unchanged_compile_%s_seconds: %.3f (latexmk %.3f)\n", name.c_str(), our_unchanged, their_unchanged);
  std::printf("unchanged_compile_ratio_%s: %.3f\n", name.c_str(), our_unchanged / their_unchanged);
  std::fflush(stdout);
  return median(our_times) / median(their_times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: latex-bench <scratch folder> [compile rounds] [--no-large]");
  const fs::path scratch = fs::absolute(argv[1]);
  int rounds = 5;
  bool large = true;
  bool edit_only = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-large")
      large = false;
    else if (std::string(argv[i]) == "--edit-only")
      edit_only = true;
    else
      rounds = std::max(2, std::atoi(argv[i]));
  }
  // Everything runs at the compile threads' lowered priority, so both sides
  // of the comparison compete for the CPU alike.
  ::setpriority(PRIO_PROCESS, 0, 10);

  fs::remove_all(scratch);
  const fs::path source = scratch / "source";
  generate_project(source);

  const auto pdflatex = latex::find_texlive_binary("pdflatex");
  const auto bibtex = latex::find_texlive_binary("bibtex");
  if (!pdflatex.ok() || !bibtex.ok()) die("TeX Live is not installed");
  if (!fs::exists("/usr/bin/synctex")) die("the synctex command-line tool is not installed");
  if (edit_only) {
    if (!fs::exists("/usr/bin/latexmk")) die("latexmk is not installed");
    const double biber = edit_compile(scratch, Citations::biber, "biber", rounds);
    const double plain = edit_compile(scratch, Citations::none, "plain", rounds);
    std::printf("edit_compile_ratio: %.3f\n", std::max(biber, plain));
    if (!std::getenv("LUMORA_BENCH_KEEP")) fs::remove_all(scratch);
    return 0;
  }

  // Lines of every chapter, for both directions.
  std::vector<Query> queries;
  for (int c = 1; c <= kChapters; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "chapters/ch%02d.tex", c);
    pick_lines(source, name, 4, queries);
  }

  // ---- compile: direct commands against the pipeline, alternating ----
  std::vector<double> direct_times, pipeline_times;
  std::vector<std::string> engine = {pdflatex->native()};
  for (const std::string& arg : latex::engine_arguments("main.tex")) engine.push_back(arg);
  runtime::ShutdownSignal shutdown;
  latex::LatexCompilerState state;
  fs::path root;
  std::string pdf;
  for (int round = 0; round < rounds; ++round) {
    const fs::path direct = scratch / ("direct-" + std::to_string(round));
    fs::copy(source, direct, fs::copy_options::recursive);
    auto start = Clock::now();
    direct_build(engine, bibtex->native(), direct, "main");
    direct_times.push_back(seconds_since(start));

    root = scratch / ("project-" + std::to_string(round));
    fs::copy(source, root, fs::copy_options::recursive);
    root = fs::canonical(root);
    // As the project service compiles: the SyncTeX data is indexed while
    // the engine writes it, and the compile answers without waiting for it.
    latex::SynctexFollower follower(state.synctex, shutdown, latex::persistent_build_dir(root), "main");
    const latex::EnginePassHooks hooks = follower.hooks();
    start = Clock::now();
    auto built = latex::compile_latex(state, shutdown, root.native(), "main.tex", latex::kDefaultCompileTimeLimit, &hooks);
    pipeline_times.push_back(seconds_since(start));
    follower.join();
    if (!built.ok()) die("pipeline compile failed: " + built.error());
    pdf = std::move(built).value();
  }
  const std::string log = read(root / ".lumora/build/main.log");
  const int pages = pages_of(log);

  // ---- SyncTeX on the last build: lines of every chapter, both directions ----
  const fs::path build = root / ".lumora/build";
  const std::string revision = projects::revision(pdf);
  std::vector<latex::SourceBox> boxes;
  double cold_forward = 0, cold_inverse = 0;
  state.synctex.clear();  // the first search of this run builds the index itself
  auto start = Clock::now();
  for (const Query& q : queries) {
    const auto one = Clock::now();
    auto box = latex::synctex_view(root, "main.tex", q.file, q.line, q.text, revision, &state.synctex);
    if (boxes.empty()) cold_forward = seconds_since(one);
    if (!box.ok()) die("forward search failed: " + box.error());
    if (!*box) die("forward search found nothing for " + q.file + ":" + std::to_string(q.line));
    boxes.push_back(**box);
  }
  const double ours_forward = seconds_since(start);
  int page_agreement = 0;
  const double cli_forward = cli_views(queries, build, "main.pdf", &boxes, &page_agreement);

  std::vector<latex::SynctexResult> answers;
  state.synctex.clear();  // the inverse side starts cold as well
  start = Clock::now();
  for (const latex::SourceBox& box : boxes) {
    const auto one = Clock::now();
    auto answer = latex::synctex_edit(state, root.native(), box.page, box.x + box.w / 2, box.y + box.h / 2);
    if (!answer.ok()) die("inverse search failed: " + answer.error());
    if (answers.empty()) cold_inverse = seconds_since(one);
    answers.push_back(*answer);
  }
  const double ours_inverse = seconds_since(start);
  int line_agreement = 0, round_trips = 0;
  const double cli_inverse = cli_edits(boxes, build, "main.pdf", &answers, &line_agreement);
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (answers[i].file == queries[i].file && answers[i].line == queries[i].line) ++round_trips;

  // ---- the first jump after a compile, through the project service ----
  FirstJumps first = first_jumps(scratch, source, "main.tex", queries[0], boxes[0], 5);
  // What the first jump may wait for: indexing this build's SyncTeX data.
  const std::string compressed = read(build / "main.synctex.gz");
  std::vector<double> index_times;
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    if (!latex::index_synctex_gz(compressed).ok()) die("the SyncTeX data does not index");
    index_times.push_back(seconds_since(start));
  }

  const double n = static_cast<double>(queries.size());
  const double direct = median(direct_times), pipeline = median(pipeline_times);
  const double direct_best = *std::min_element(direct_times.begin(), direct_times.end());
  const double pipeline_best = *std::min_element(pipeline_times.begin(), pipeline_times.end());
  std::printf("pages: %d\n", pages);
  std::printf("synctex_gz_bytes: %ju\n", static_cast<std::uintmax_t>(fs::file_size(build / "main.synctex.gz")));
  std::printf("direct_compile_seconds: %.3f\n", direct);
  std::printf("pipeline_compile_seconds: %.3f\n", pipeline);
  std::printf("compile_rounds: %zu\n", direct_times.size());
  std::printf("compile_overhead_ratio: %.3f\n", pipeline / direct);
  std::printf("compile_overhead_ratio_best_of_rounds: %.3f\n", pipeline_best / direct_best);
  std::printf("synctex_queries: %zu\n", queries.size());
  std::printf("synctex_forward_ms_per_query: %.2f\n", 1000 * ours_forward / n);
  std::printf("synctex_cli_view_ms_per_query: %.2f\n", 1000 * cli_forward / n);
  std::printf("synctex_forward_ratio: %.3f\n", ours_forward / cli_forward);
  std::printf("synctex_forward_cold_ms: %.2f\n", 1000 * cold_forward);
  std::printf("synctex_forward_cold_ratio: %.3f\n", cold_forward / (cli_forward / n));
  std::printf("synctex_index_ms: %.2f\n", 1000 * median(index_times));
  std::printf("synctex_forward_first_ms: %.2f\n", 1000 * first.forward);
  std::printf("synctex_forward_first_ratio: %.3f\n", first.forward / (cli_forward / n));
  std::printf("synctex_inverse_ms_per_query: %.2f\n", 1000 * ours_inverse / n);
  std::printf("synctex_cli_edit_ms_per_query: %.2f\n", 1000 * cli_inverse / n);
  std::printf("synctex_inverse_ratio: %.3f\n", ours_inverse / cli_inverse);
  std::printf("synctex_inverse_cold_ms: %.2f\n", 1000 * cold_inverse);
  std::printf("synctex_inverse_cold_ratio: %.3f\n", cold_inverse / (cli_inverse / n));
  std::printf("synctex_inverse_first_ms: %.2f\n", 1000 * first.inverse);
  std::printf("synctex_inverse_first_ratio: %.3f\n", first.inverse / (cli_inverse / n));
  std::printf("forward_page_agreement_with_cli: %d/%zu\n", page_agreement, queries.size());
  std::printf("inverse_line_agreement_with_cli: %d/%zu\n", line_agreement, queries.size());
  std::printf("round_trip_same_line: %d/%zu\n", round_trips, queries.size());
  std::fflush(stdout);

  if (fs::exists("/usr/bin/latexmk")) {
    const double biber = edit_compile(scratch, Citations::biber, "biber", rounds);
    const double plain = edit_compile(scratch, Citations::none, "plain", rounds);
    std::printf("edit_compile_ratio: %.3f\n", std::max(biber, plain));
  } else {
    std::printf("edit_compile: skipped (latexmk is not installed)\n");
  }
  if (large) large_document(scratch, 40);
  if (!std::getenv("LUMORA_BENCH_KEEP")) fs::remove_all(scratch);
  return 0;
}
