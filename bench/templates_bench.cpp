// The private template library against its baselines on the same files:
//   list_ratio         `template_list` over 20 templates of 500 files (every
//                      file read and hashed) against one `sha1sum` of the
//                      same files (goal <= 1.5)
//   preview_hit_ratio  `template_preview` answered from the cache (the
//                      template read twice, the version lines memoised)
//                      against one bare `pdflatex` pass of the template's
//                      main document (goal <= 0.25)
// Both sides run warm, several times, in the same process run; the best time
// counts.
//
//   templates-bench --dir <scratch folder> [--templates 20] [--files 500] [--runs 7]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/api/install.h"
#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/process/process.h"

using namespace bench;

namespace {

// The \input path is relative, so pdflatex finds the chapter only when it runs inside the
// template's folder. The named file-21.tex is written by main below.
constexpr std::string_view kMain =
    "\\documentclass[11pt]{article}\n"
    "\\usepackage{amsmath}\n"
    "\\title{Generated template}\n\\author{Bench}\n"
    "\\begin{document}\n\\maketitle\n"
    "\\section{Introduction}\nThe template's sample text, with an equation \\(e^{i\\pi} + 1 = 0\\).\n"
    "\\input{chapter-0/section-0/file-21.tex}\n"
    "\\end{document}\n";

// Sends one command through the table and hands any refusal to die with the command's name and
// error, so a timed run that fails is not reported as a fast one. Callers that only measure drop
// the returned answer.
lumora::dispatch::Answer call(const lumora::dispatch::CommandTable& table, const lumora::Backend& backend,
                              const std::string& name, lumora::Json args) {
  auto answer = lumora::dispatch::invoke(table, backend, name, std::move(args));
  if (!answer.ok) die(name + ": " + answer.error.dump());
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int templates = 20;
  int count = 500;
  int runs = 7;
  // Arguments are read in pairs, a name and then its value, so i always stands on a name.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dir") dir = argv[i + 1];
    else if (key == "--templates") templates = std::atoi(argv[i + 1]);
    else if (key == "--files") count = std::atoi(argv[i + 1]);
    else if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else die("unknown option " + key);
  }
  if (dir.empty()) die("--dir is required");
  // canonical needs an existing folder and throws otherwise. The path has to be absolute because
  // the baselines run in other working directories.
  dir = fs::canonical(fs::absolute(dir));
  // This lies under the same dir / "home" that the backend is opened with, which is how
  // template_list comes to see the generated templates.
  const fs::path library = dir / "home/.dazazuridur/templates";

  std::vector<std::string> all_files;
  for (int t = 0; t < templates; ++t) {
    const std::string name = "template-" + std::to_string(t);
    const fs::path folder = library / name;
    // One file fewer is asked for because main.tex makes up the count: with 500, 499 are
    // generated. The template's name is put in front because sha1sum later runs in the library
    // folder.
    for (const std::string& file : generate(folder, count - 1)) all_files.push_back(name + "/" + file);
    // One main document; the generated .tex files hold no class line.
    std::ofstream(folder / "main.tex", std::ios::binary) << kMain;
    // Opening truncates, so \input reads just this line whatever stood there before. The stream
    // creates no folders, so chapter-0/section-0 must exist by now.
    std::ofstream(folder / "chapter-0/section-0/file-21.tex", std::ios::binary) << "Included text.\n";
    all_files.push_back(name + "/main.tex");
  }

  auto made = lumora::Backend::open(
      lumora::BackendConfig{dir / "data", dir / "home", dir / "temp"}, lumora::EventSink{});
  if (!made.ok()) die(made.error());
  const lumora::Backend backend = std::move(made).value();
  const lumora::dispatch::CommandTable table = lumora::core_commands(backend);

  // This untimed listing checks that both sides will cover the same templates, and it supplies the
  // id and revision for the preview.
  const auto listing = call(table, backend, "template_list", lumora::Json::object()).value;
  if (listing["templates"].size() != static_cast<std::size_t>(templates)) die("not every template listed: " + listing["issues"].dump());

  std::vector<std::string> sha1sum = {"sha1sum"};
  // All names go to a single process, 20 * 500 = 10,000 with the defaults. Larger counts lengthen
  // this one command line, which the system limits.
  sha1sum.insert(sha1sum.end(), all_files.begin(), all_files.end());
  const double list_ms = best_ms(runs, [&] { call(table, backend, "template_list", lumora::Json::object()); });
  const double sha1sum_ms = best_ms(runs, [&] { run(sha1sum, library, {}); });

  const lumora::Json preview_args = {{"id", listing["templates"][0]["id"]},
                                     {"revision", listing["templates"][0]["revision"]},
                                     {"retry", false}};
  // The first preview is timed apart because it has to do the work that later calls find in the
  // cache; hit_ms must start after it.
  const auto first_start = Clock::now();
  call(table, backend, "template_preview", preview_args);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  const double hit_ms = best_ms(runs, [&] { call(table, backend, "template_preview", preview_args); });

  const fs::path bare = dir / "bare";
  // pdflatex writes its output beside main.tex, so it works on a copy and leaves the library's
  // template unchanged. Without an overwrite option the copy throws if these files already exist
  // in the target.
  fs::copy(library / "template-0", bare, fs::copy_options::recursive);
  auto pdflatex = lumora::process::find_in_path("pdflatex", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!pdflatex) die("pdflatex not found");
  // At least three runs are asked for: runs = 7 gives 7 / 2 = 3, and runs = 10 gives 5.
  const double pass_ms = best_ms(std::max(3, runs / 2), [&] {
    run({pdflatex->native(), "-interaction=nonstopmode", "-halt-on-error", "main.tex"}, bare, {});
  });

  std::printf("templates: %d\nfiles_per_template: %d\n", templates, count);
  std::printf("list_ms: %.2f\nsha1sum_ms: %.2f\nlist_ratio: %.3f\n", list_ms, sha1sum_ms, list_ms / sha1sum_ms);
  std::printf("preview_first_ms: %.1f\npreview_hit_ms: %.2f\npdflatex_pass_ms: %.1f\npreview_hit_ratio: %.3f\n",
              first_ms, hit_ms, pass_ms, hit_ms / pass_ms);
  backend.shutdown();
  return 0;
}
