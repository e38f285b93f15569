// The generated LaTeX document the TeX benchmarks share (about 300 pages:
// ten \include'd chapters of sections, paragraphs, equations and
// citations, with a BibTeX bibliography) and the bare engine passes they
// are measured against.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/latex/passes.h"

// Handed to posix_spawn so that the engines inherit this process's environment.
extern char** environ;

namespace texdoc {

namespace fs = std::filesystem;

constexpr int kChapters = 10;
// Both the \cite numbers and the bibliography loop use this bound, so each citation from ref0 to
// ref59 has an entry.
constexpr int kReferences = 60;

// Being noreturn, it lets callers carry on after a check without a fallback path. std::exit skips
// the destructors of local objects.
[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
  std::exit(1);
}

// Replaces an existing file. The path needs a parent folder, since an empty one cannot be created.
inline void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error, so a missing log looks like an
// empty one to direct_build.
inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// How the document cites: BibTeX, biblatex with Biber, or not at all.
enum class Citations { bibtex, biber, none };

// About 300 pages: ten \include'd chapters of sections, paragraphs,
// equations and citations, with a BibTeX bibliography (or a Biber one, or
// none).
inline void generate_project(const fs::path& root, Citations citations = Citations::bibtex) {
  static const char* words[] = {"synchronisation", "manuscript", "theorem", "boundary", "estimate", "operator",
                                "sequence", "convergence", "spectral", "measure", "lattice", "manifold",
                                "the", "of", "and", "a", "in", "is", "we", "that", "for", "with", "this", "by"};
  // The fixed seed and the standard's exact definition of mt19937 give the same text on each run,
  // so timings from different runs stay comparable. Adding or moving a draw changes all the text
  // after it.
  std::mt19937 random(42);
  auto word = [&] { return std::string(words[random() % (sizeof words / sizeof *words)]); };

  std::string main = "\\documentclass{article}\n\\usepackage{amsmath}\n";
  if (citations == Citations::biber) main += "\\usepackage[backend=biber]{biblatex}\n\\addbibresource{refs.bib}\n";
  main += "\\begin{document}\n\\title{Benchmark}\\author{Lumora}\\maketitle\n\\tableofcontents\n";
  for (int c = 1; c <= kChapters; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "ch%02d", c);
    main += "\\include{chapters/" + std::string(name) + "}\n";
    std::string chapter = "\\section{Chapter " + std::to_string(c) + "}\n";
    // Ten parts of 14 paragraphs of 95 words make 13,300 words a chapter, or 133,000 over the ten
    // chapters; these bounds set the length of the document.
    for (int s = 1; s <= 10; ++s) {
      chapter += "\\subsection{Part " + std::to_string(s) + "}\n";
      for (int p = 0; p < 14; ++p) {
        std::string paragraph;
        for (int w = 0; w < 95; ++w) {
          paragraph += word();
          paragraph += (w % 12 == 11) ? "\n" : " ";
        }
        // The number is drawn even when citations are off, so the random sequence, and with it the
        // body text, is the same in all three modes.
        const std::string cite = "\\cite{ref" + std::to_string(random() % kReferences) + "}";
        chapter += paragraph + (citations == Citations::none ? std::string() : " " + cite) + ".\n\n";
        // True for p = 4 and p = 9, so each part gets two equations; p = 4 writes the integral of
        // x^4 with the result 1/5.
        if (p % 5 == 4) chapter += "\\begin{equation}\n  \\int_0^1 x^{" + std::to_string(p) + "} \\, dx = \\frac{1}{" +
                                   std::to_string(p + 1) + "}\n\\end{equation}\n\n";
      }
    }
    write(root / "chapters" / (std::string(name) + ".tex"), chapter);
  }
  if (citations == Citations::bibtex) main += "\\bibliographystyle{plain}\n\\bibliography{refs}\n";
  if (citations == Citations::biber) main += "\\printbibliography\n";
  main += "\\end{document}\n";
  write(root / "main.tex", main);
  std::string bib;
  for (int r = 0; r < kReferences; ++r)
    bib += "@article{ref" + std::to_string(r) + ",\n  author = {Author " + std::to_string(r) + "},\n  title = {On " +
           word() + " " + word() + "},\n  journal = {Journal of " + word() + "},\n  year = {" +
           std::to_string(1950 + r) + "}\n}\n";
  // Written in every mode; with Citations::none nothing in main.tex refers to it.
  write(root / "refs.bib", bib);
}

// Runs a program to its end with output discarded or captured.
inline int run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* output = nullptr) {
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child carries out these actions in the order they are added. An empty standard input means
  // that an engine stopping to ask a question meets end of file instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    if (::pipe(pipe_fds) != 0) die("pipe");
    // The write end must be copied to standard output before the originals are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawn wants mutable pointers but does not change the strings; they point into argv,
  // which outlives the call. The null pointer added next ends the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed first, or read would never report end of file. Reading
  // comes before waitpid because a child that fills the pipe blocks until someone drains it.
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

// Sorts its own copy. The list must not be empty; an even count gives the upper middle value, so
// {1, 2, 3, 4} yields 3.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The same engine and bibliography commands as the pipeline, run directly:
// the fixed passes, then another engine run while the log asks for one.
inline void direct_build(const std::vector<std::string>& engine, const std::string& bibtex, const fs::path& dir,
                  const std::string& stem) {
  // The first pass writes the .aux file that BibTeX reads, the second takes in the resulting .bbl,
  // and the third settles the citations and references.
  run(engine, dir);
  run({bibtex, stem}, dir);
  run(engine, dir);
  int status = run(engine, dir);
  // Counting starts at 3 for the engine runs already made, so the limit covers those too. Each
  // round reads the log afresh, as the engine rewrites it, and a failed run or a real error ends
  // the loop even if the log asks for another pass.
  for (int passes = 3; passes < lumora::latex::kMaxEnginePasses; ++passes) {
    const std::string log = read(dir / (stem + ".log"));
    if (status != 0 || lumora::latex::has_real_errors(log) || !lumora::latex::log_requests_rerun(log)) break;
    status = run(engine, dir);
  }
}

}  // namespace texdoc
