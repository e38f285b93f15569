// Benchmark of the compile pipeline and the SyncTeX searches against their
// baselines on the same machine and document:
//   compile_overhead_ratio  the pipeline's wall time over the same engine and
//                           bibliography commands run directly (goal <= 1.05)
//   synctex_forward_ratio   forward searches over `synctex view` (goal <= 0.25)
//   synctex_inverse_ratio   inverse searches over `synctex edit` (goal <= 0.25)
// The searches run as the project service runs them, with the backend's
// SyncTeX cache: the first search after a build decompresses the data (its
// time is printed on its own as the *_cold_* figures), later ones reuse it
// while the file is unchanged. Each `synctex` command parses the file anew.
// The compile ratio compares medians of alternating rounds (a fresh copy of
// the project each time, so both sides run three passes and BibTeX from
// scratch); on a busy machine the best-of-rounds ratio is printed too.
// Usage: latex-bench <scratch folder> [compile rounds]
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
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/latex/passes.h"
#include "core/latex/pipeline.h"
#include "core/latex/state.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/tools.h"
#include "core/projects/paths.h"
#include "core/runtime/shutdown_signal.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumora;

namespace {

constexpr int kChapters = 10;
constexpr int kReferences = 60;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "latex-bench: " << message << "\n";
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// About 300 pages: ten \include'd chapters of sections, paragraphs,
// equations and citations, with a BibTeX bibliography.
void generate_project(const fs::path& root) {
  static const char* words[] = {"synchronisation", "manuscript", "theorem", "boundary", "estimate", "operator",
                                "sequence", "convergence", "spectral", "measure", "lattice", "manifold",
                                "the", "of", "and", "a", "in", "is", "we", "that", "for", "with", "this", "by"};
  std::mt19937 random(42);
  auto word = [&] { return std::string(words[random() % (sizeof words / sizeof *words)]); };

  std::string main = "\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n"
                     "\\title{Benchmark}\\author{Lumora}\\maketitle\n\\tableofcontents\n";
  for (int c = 1; c <= kChapters; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "ch%02d", c);
    main += "\\include{chapters/" + std::string(name) + "}\n";
    std::string chapter = "\\section{Chapter " + std::to_string(c) + "}\n";
    for (int s = 1; s <= 10; ++s) {
      chapter += "\\subsection{Part " + std::to_string(s) + "}\n";
      for (int p = 0; p < 14; ++p) {
        std::string paragraph;
        for (int w = 0; w < 95; ++w) {
          paragraph += word();
          paragraph += (w % 12 == 11) ? "\n" : " ";
        }
        chapter += paragraph + " \\cite{ref" + std::to_string(random() % kReferences) + "}.\n\n";
        if (p % 5 == 4) chapter += "\\begin{equation}\n  \\int_0^1 x^{" + std::to_string(p) + "} \\, dx = \\frac{1}{" +
                                   std::to_string(p + 1) + "}\n\\end{equation}\n\n";
      }
    }
    write(root / "chapters" / (std::string(name) + ".tex"), chapter);
  }
  main += "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n";
  write(root / "main.tex", main);
  std::string bib;
  for (int r = 0; r < kReferences; ++r)
    bib += "@article{ref" + std::to_string(r) + ",\n  author = {Author " + std::to_string(r) + "},\n  title = {On " +
           word() + " " + word() + "},\n  journal = {Journal of " + word() + "},\n  year = {" +
           std::to_string(1950 + r) + "}\n}\n";
  write(root / "refs.bib", bib);
}

// Runs a program to its end with output discarded or captured.
int run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* output = nullptr) {
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    if (::pipe(pipe_fds) != 0) die("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value after "<key>:" on its own line of the CLI's answer.
std::string field(const std::string& text, const std::string& key) {
  const auto at = text.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: latex-bench <scratch folder> [compile rounds]");
  const fs::path scratch = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Everything runs at the compile threads' lowered priority, so both sides
  // of the comparison compete for the CPU alike.
  ::setpriority(PRIO_PROCESS, 0, 10);

  fs::remove_all(scratch);
  const fs::path source = scratch / "source";
  generate_project(source);

  const auto pdflatex = latex::find_texlive_binary("pdflatex");
  const auto bibtex = latex::find_texlive_binary("bibtex");
  if (!pdflatex.ok() || !bibtex.ok()) die("TeX Live is not installed");
  const char* synctex_cli = "/usr/bin/synctex";
  if (!fs::exists(synctex_cli)) die("the synctex command-line tool is not installed");

  // ---- compile: direct commands against the pipeline, alternating ----
  std::vector<double> direct_times, pipeline_times;
  const std::vector<std::string> engine_args = latex::engine_arguments("main.tex");
  runtime::ShutdownSignal shutdown;
  latex::LatexCompilerState state;
  fs::path root;
  std::string pdf;
  for (int round = 0; round < rounds; ++round) {
    const fs::path direct = scratch / ("direct-" + std::to_string(round));
    fs::copy(source, direct, fs::copy_options::recursive);
    std::vector<std::string> engine = {pdflatex->native()};
    engine.insert(engine.end(), engine_args.begin(), engine_args.end());
    auto start = Clock::now();
    run(engine, direct);
    run({bibtex->native(), "main"}, direct);
    run(engine, direct);
    run(engine, direct);
    direct_times.push_back(seconds_since(start));

    root = scratch / ("project-" + std::to_string(round));
    fs::copy(source, root, fs::copy_options::recursive);
    root = fs::canonical(root);
    start = Clock::now();
    auto built = latex::compile_latex(state, shutdown, root.native(), "main.tex");
    pipeline_times.push_back(seconds_since(start));
    if (!built.ok()) die("pipeline compile failed: " + built.error());
    pdf = std::move(built).value();
  }
  const std::string log = read(root / ".lumora/build/main.log");
  const std::string written = "main.pdf (";
  const auto pages_at = log.find(written, log.find("Output written on"));
  const int pages = pages_at == std::string::npos ? 0 : std::atoi(log.c_str() + pages_at + written.size());

  // ---- SyncTeX: lines of every chapter, both directions ----
  const fs::path build = root / ".lumora/build";
  const std::string revision = projects::revision(pdf);
  struct Query {
    std::string file;
    std::uint32_t line;
    std::string text;
  };
  std::vector<Query> queries;
  for (int c = 1; c <= kChapters; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "chapters/ch%02d.tex", c);
    std::istringstream chapter(read(root / name));
    std::string text;
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (std::uint32_t number = 1; std::getline(chapter, text); ++number)
      if (text.size() > 40) lines.emplace_back(number, text);
    for (int pick = 1; pick <= 4; ++pick) {
      const auto& [number, line] = lines[lines.size() * pick / 5];
      queries.push_back({name, number, line});
    }
  }

  std::vector<latex::SourceBox> boxes;
  double cold_forward = 0, cold_inverse = 0;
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
  start = Clock::now();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string out;
    run({synctex_cli, "view", "-i", std::to_string(queries[i].line) + ":0:" + queries[i].file, "-o", "main.pdf"},
        build, &out);
    if (field(out, "Page") == std::to_string(boxes[i].page)) ++page_agreement;
  }
  const double cli_forward = seconds_since(start);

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
  start = Clock::now();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    std::string out;
    char point[96];
    std::snprintf(point, sizeof point, "%u:%.3f:%.3f:main.pdf", boxes[i].page, boxes[i].x + boxes[i].w / 2,
                  boxes[i].y + boxes[i].h / 2);
    run({synctex_cli, "edit", "-o", point}, build, &out);
    if (field(out, "Line") == std::to_string(answers[i].line)) ++line_agreement;
    if (answers[i].file == queries[i].file && answers[i].line == queries[i].line) ++round_trips;
  }
  const double cli_inverse = seconds_since(start);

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
  std::printf("synctex_forward_ms_per_query: %.2f\n", 1000 * ours_forward / queries.size());
  std::printf("synctex_cli_view_ms_per_query: %.2f\n", 1000 * cli_forward / queries.size());
  std::printf("synctex_forward_ratio: %.3f\n", ours_forward / cli_forward);
  std::printf("synctex_forward_cold_ms: %.2f\n", 1000 * cold_forward);
  std::printf("synctex_forward_cold_ratio: %.3f\n", cold_forward / (cli_forward / queries.size()));
  std::printf("synctex_inverse_ms_per_query: %.2f\n", 1000 * ours_inverse / queries.size());
  std::printf("synctex_cli_edit_ms_per_query: %.2f\n", 1000 * cli_inverse / queries.size());
  std::printf("synctex_inverse_ratio: %.3f\n", ours_inverse / cli_inverse);
  std::printf("synctex_inverse_cold_ms: %.2f\n", 1000 * cold_inverse);
  std::printf("synctex_inverse_cold_ratio: %.3f\n", cold_inverse / (cli_inverse / queries.size()));
  std::printf("forward_page_agreement_with_cli: %d/%zu\n", page_agreement, queries.size());
  std::printf("inverse_line_agreement_with_cli: %d/%zu\n", line_agreement, queries.size());
  std::printf("round_trip_same_line: %d/%zu\n", round_trips, queries.size());
  if (!std::getenv("LUMORA_BENCH_KEEP")) fs::remove_all(scratch);
  return 0;
}
