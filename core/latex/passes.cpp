#include "core/latex/passes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/latex/build_state.h"
#include "core/latex/file_io.h"
#include "core/latex/index_tool.h"
#include "core/latex/missing_packages.h"
#include "core/latex/reruns.h"
#include "core/projects/paths.h"
#include "core/base/text.h"

extern char** environ;

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void write_diagnostic(const std::string& line) {
  // One write per line, so lines of parallel builds do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string join(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> engine_arguments(std::string_view main_file) {
  std::vector<std::string> args(std::begin(kEngineOptions), std::end(kEngineOptions));
  args.emplace_back(main_file);
  return args;
}

std::string document_stem(std::string_view main_file) {
  std::string stem = fs::path(std::string(main_file)).stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return "document";
  return stem;
}

std::vector<std::string> tex_child_environment(const fs::path& program) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    if (item.starts_with("PATH=")) continue;
    env.emplace_back(item);
  }
  env.push_back("PATH=" + texlive_env_path(program));
  // makeindex honours kpathsea's output rule: with "p" it writes nothing
  // outside the working folder, whatever our own environment allows.
  if (program.filename() == kIndexProgram) {
    std::erase_if(env, [](const std::string& item) { return item.starts_with("openout_any="); });
    env.push_back("openout_any=p");
  }
  return env;
}

std::string time_limit_text(std::chrono::seconds limit) {
  const auto count = limit.count();
  const bool minutes = count >= 60 && count % 60 == 0;
  const long long amount = minutes ? count / 60 : count;
  return "Compilation stopped: it ran longer than its time limit of " + std::to_string(amount) +
         (minutes ? " minute" : " second") + (amount == 1 ? "" : "s");
}

Result<CapturedOutput> run_plain_program(const fs::path& program, const std::vector<std::string>& args,
                                         const fs::path& cwd, const runtime::ShutdownSignal* shutdown,
                                         const TimeLimit* limit) {
  if (args.empty()) return fail(std::string(kMissingCompilerArgument));
  process::RunOptions options;
  options.argv.push_back(program.native());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.env = tex_child_environment(program);
  options.shutdown = shutdown;
  if (limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit->deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(time_limit_text(limit->limit));
    options.timeout = left;
  }
  auto run = process::run(options);
  if (!run.ok()) return fail(std::string(kFailedToLaunch) + path_text_lossy(program) + ": " + run.error());
  if (run->ending == process::Ending::shutdown) return fail(std::string(kShuttingDown));
  if (run->ending == process::Ending::timed_out && limit) return fail(time_limit_text(limit->limit));
  return std::move(run).value();
}

Status compile_with_texlive(const fs::path& work_dir, std::string_view main_file, Engine engine,
                            const runtime::ShutdownSignal* shutdown, const TimeLimit* limit,
                            const EnginePassHooks* hooks, std::string_view sources) {
  ProgramRunner runner = [shutdown, limit, hooks, engine](const fs::path& program, const std::vector<std::string>& args,
                                                          const fs::path& cwd) {
    const bool pass = hooks && program.filename() == engine_program(engine);
    if (pass && hooks->started) hooks->started();
    auto run = run_plain_program(program, args, cwd, shutdown, limit);
    if (pass && hooks->ended) hooks->ended(run.ok());
    return run;
  };
  return compile_with_texlive_using(work_dir, main_file, engine, runner, default_tool_lookup(), sources);
}

Status compile_with_texlive_using(const fs::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner) {
  return compile_with_texlive_using(work_dir, main_file, engine, runner, default_tool_lookup());
}

Status compile_with_texlive_using(const fs::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner, const ToolLookup& lookup) {
  return compile_with_texlive_using(work_dir, main_file, engine, runner, lookup, {});
}

namespace {

// One compile's pass sequence: each engine pass is followed by the tools
// whose inputs changed, and another pass runs only while something the
// engine read back has changed or its log asks for one.
struct Sequence {
  const fs::path& work_dir;
  std::string_view main_file;
  Engine engine;
  const ProgramRunner& runner;
  const ToolLookup& lookup;
  std::string stem;
  fs::path engine_path;
  BuildState state;
  Fingerprints prints{work_dir};

  std::string read_log() const {
    auto log_bytes = read_whole_file(work_dir / (stem + ".log"));
    // Logs may hold bytes of the document's own encoding: read them lossily
    // rather than lose every diagnostic.
    return log_bytes.ok() ? utf8_lossy(*log_bytes) : std::string();
  }

  void remember() { (void)save_build_state(work_dir, stem, state); }

  // Runs a tool; a failure is reported as "<kind> <path> failed: ...".
  Status run_tool(std::string_view kind, std::string_view program, const std::vector<std::string>& args) {
    auto path = find_texlive_binary(program, lookup);
    if (!path.ok()) return fail(path.error());
    auto run = runner(*path, args, work_dir);
    if (!run.ok()) return fail(run.error());
    if (!run->success())
      return fail(std::string(kind) + " " + path_text_lossy(*path) + " failed: " + subprocess_failure(*run));
    return {};
  }

  // The bibliography tool, when what it reads changed since it last ran or
  // its output is missing.
  Status bibliography() {
    auto tool = generated_bib_tool(work_dir, stem);
    if (!tool.ok()) return fail(tool.error());
    if (*tool == BibTool::none) return {};
    auto inputs = bib_tool_inputs(work_dir, stem, *tool);
    if (!inputs.ok()) return fail(inputs.error());
    const auto seen = std::pair(std::string(bib_tool_program(*tool)), projects::revision(*inputs));
    if (state.bibliography == seen && entry_exists(work_dir / (stem + ".bbl"))) return {};
    state.bibliography.reset();
    remember();
    LUMORA_TRY(run_tool(kBibliographyTool, bib_tool_program(*tool), {stem}));
    state.bibliography = seen;
    remember();
    return {};
  }

  // Takes an index's entries out of the raw file of several; false when it
  // has none (as splitindex, no file then: the index is left out, and an
  // earlier build's output of it goes).
  bool split_index(const IndexRun& index) {
    const fs::path part = work_dir / index.idx;
    struct stat st;
    std::string entries;
    if (::lstat((work_dir / *index.split_from).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      if (auto raw = read_whole_file(work_dir / *index.split_from); raw.ok())
        entries = split_entries(*raw, index.split_name);
    // Only our own regular files are replaced or removed, never through a link.
    for (const fs::path& file : {part, work_dir / index.ind})
      if (::lstat(file.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || entries.empty())) ::unlink(file.c_str());
    if (entries.empty()) return false;
    if (!file_holds(part, entries)) (void)write_file(part, entries);
    return true;
  }

  // makeindex for each index whose entries (or style) changed since it last
  // ran or whose output is missing.
  Status indexes(const FileRecord& record, std::string_view log, const std::vector<std::string>& missing) {
    for (const IndexRun& index : pending_indexes(record, log, missing)) {
      struct stat st;
      if (index.split_from && !split_index(index)) continue;
      if (::lstat((work_dir / index.idx).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The outputs are written by name: never through a link.
      for (const std::string* output : {&index.ind, &index.ilg})
        if (::lstat((work_dir / *output).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink((work_dir / *output).c_str());
      std::string inputs = prints.of(index.idx);
      for (const std::string& flag : index.flags) inputs += " " + flag;
      if (index.style) inputs += " -s " + *index.style + " " + prints.of(*index.style);
      auto known = state.indexes.find(index.idx);
      if (known != state.indexes.end() && known->second == inputs && entry_exists(work_dir / index.ind)) continue;
      state.indexes.erase(index.idx);
      remember();
      LUMORA_TRY(run_tool(kIndexTool, kIndexProgram, makeindex_arguments(index)));
      state.indexes[index.idx] = inputs;
      remember();
    }
    return {};
  }

  // What the next pass may read back: what the last one read back or looked
  // for in vain, the tools' outputs, and the document's own auxiliary files.
  std::set<std::string> read_back_candidates(const FileRecord& record, const std::vector<std::string>& missing) const {
    std::set<std::string> files(missing.begin(), missing.end());
    for (const std::string& file : record.reads)
      if (record.writes.count(file)) files.insert(file);
    for (std::string_view extension : kReadBackExtensions) files.insert(stem + std::string(extension));
    for (const auto& [idx, inputs] : state.indexes) files.insert(idx.substr(0, idx.size() - 4) + ".ind");
    return files;
  }

  // Records the build as complete: a compile over the same sources may
  // answer its PDF without running anything.
  void record_complete(const FileRecord& record, std::string_view sources) {
    state.complete.reset();
    if (sources.empty() || !record.present) return;
    auto pdf = stamp_file(work_dir / (stem + ".pdf"));
    if (!pdf) return;
    CompleteBuild build{std::string(main_file), std::string(engine_program(engine)), std::string(sources), *pdf, {}};
    for (const std::string& path : record.outside) {
      auto stamp = stamp_file(path);
      // A file that is gone or not nameable in the record cannot be watched.
      if (!stamp || !is_valid_utf8(path)) return;
      build.outside.push_back(std::move(*stamp));
    }
    state.complete = std::move(build);
  }

  Status run(std::string_view sources) {
    const std::vector<std::string> args = engine_arguments(main_file);
    const std::string record_name = stem + ".fls";
    FileRecord record = read_file_record(work_dir, stem);
    std::vector<std::string> missing;
    state.complete.reset();
    remember();

    Result<CapturedOutput> last = fail(std::string());
    std::string log;
    for (int passes = 1;; ++passes) {
      const Snapshot before = take_snapshot(prints, read_back_candidates(record, missing));
      // A record left by an earlier pass must not pass for this one's.
      ::unlink((work_dir / record_name).c_str());
      const auto pass_start = std::chrono::steady_clock::now();
      last = runner(engine_path, args, work_dir);
      if (!last.ok()) return fail(last.error());
      // One line per engine run: what a compile's time went to, and how many runs it took.
      write_diagnostic("[texlive] pass " + std::to_string(passes) + ": " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - pass_start)
                                          .count()) +
                       "ms\n");
      log = read_log();
      const std::string unwrapped = unwrap_log(log);
      record = read_file_record(work_dir, stem);
      missing = missing_files(unwrapped);

      // A failed pass is not run again unless it was the first and what it
      // read back changed (an auxiliary file of an earlier build may be
      // what broke it).
      const bool failed = !last->success() || has_real_errors(log);
      const bool stop_for_failure = failed && passes > 1;
      if (!stop_for_failure) {
        LUMORA_TRY(bibliography());
        LUMORA_TRY(indexes(record, unwrapped, missing));
      }
      const bool changed = read_back_changed(prints, before, record, missing);
      if (!failed && !changed && !log_requests_rerun(log)) {
        record_complete(record, sources);
        break;
      }
      if (stop_for_failure || passes >= kMaxEnginePasses || (failed && !changed)) break;
    }
    remember();
    if (!last->success()) return fail(subprocess_failure(*last));
    if (has_real_errors(log)) return fail(extract_error_lines(log));
    return {};
  }
};

}  // namespace

Status compile_with_texlive_using(const fs::path& work_dir, std::string_view main_file, Engine engine,
                                  const ProgramRunner& runner, const ToolLookup& lookup, std::string_view sources) {
  auto engine_path = find_texlive_binary(engine_program(engine), lookup);
  if (!engine_path.ok()) return fail(engine_path.error());
  write_diagnostic("[texlive] backend: " + std::string(engine_program(engine)) + " (" +
                   path_text_lossy(*engine_path) + ")\n");

  const std::string stem = document_stem(main_file);
  // A control file of an earlier build would make a document that dropped
  // biblatex run Biber again.
  auto control = projects::resolve(work_dir, stem + ".bcf");
  if (!control.ok()) return fail(control.error());
  if (::unlink(control->c_str()) != 0 && errno != ENOENT)
    return fail(std::string(kStaleControlFile) + system_error_text(errno));

  Sequence sequence{work_dir, main_file, engine, runner, lookup, stem, *engine_path, load_build_state(work_dir, stem)};
  return sequence.run(sources);
}

std::string exit_status_text(const CapturedOutput& output) {
  if (output.ending == process::Ending::signaled) {
    const char* name = sigabbrev_np(output.signal);
    return "signal: " + std::to_string(output.signal) + (name ? " (SIG" + std::string(name) + ")" : std::string());
  }
  return "exit status: " + std::to_string(output.exit_code);
}

std::string subprocess_failure(const CapturedOutput& output) {
  std::string report = "Compiler subprocess failed (" + exit_status_text(output) + ")";
  for (auto [label, bytes] : {std::pair<std::string_view, const std::string*>{"stderr", &output.err},
                              std::pair<std::string_view, const std::string*>{"stdout", &output.out}}) {
    const std::string text = utf8_lossy(*bytes);
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) continue;
    report += "\n---- ";
    report += label;
    report += " ----\n";
    report += trimmed;
  }
  return report;
}

std::string compilation_failure(std::string_view engine_label, const Status& outcome, std::string_view log,
                                const SourceReader& read_source) {
  std::string detail;
  if (outcome.ok()) {
    detail = kNoPdfGenerated;
  } else {
    detail = trim(outcome.error());
    if (detail.empty()) detail = kNoDiagnosticOutput;
  }
  std::string report = "Compilation failed (" + std::string(engine_label) + ")\n\n" + detail;
  const std::string extract = extract_error_lines(log);
  if (!trim(extract).empty()) {
    report += "\n\n";
    report += kLogContextHeading;
    report += '\n';
    report += extract;
  }
  std::vector<LogError> errors = log_errors(log);
  place_missing_files(errors, read_source);
  if (const std::string section = errors_section(errors); !section.empty()) {
    report += "\n\n";
    report += section;
  }
  if (auto missing = missing_package(log)) {
    report += "\n\n";
    report += missing_package_hint(*missing);
  }
  return report;
}

bool log_requests_rerun(std::string_view log) {
  for (std::string_view request : kRerunRequests)
    if (contains(log, request)) return true;
  return false;
}

bool has_real_errors(std::string_view log) {
  for (std::string_view line : split_lines(log))
    if ((!line.empty() && line.front() == '!') || contains(line, "Error:")) return true;
  return false;
}

std::string extract_error_lines(std::string_view log) {
  if (log.empty()) return {};
  const std::vector<std::string_view> lines = split_lines(log);
  const std::size_t count = lines.size();
  constexpr std::size_t kBlockLines = 14;
  constexpr std::size_t kMaxBlocks = 5;
  constexpr std::size_t kTailLines = 20;
  constexpr std::size_t kTailBytes = 500;

  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < count && blocks.size() < kMaxBlocks;) {
    const std::string_view line = lines[i];
    if ((!line.empty() && line.front() == '!') || contains(line, "Error:") || contains(line, "error:")) {
      const std::size_t end = std::min(count, i + kBlockLines);
      blocks.push_back(join(lines, i, end));
      i = end;
    } else {
      ++i;
    }
  }
  if (!blocks.empty()) {
    std::string out;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (b > 0) out += "\n\n";
      out += blocks[b];
    }
    out += "\n\n";
    out += kEngineOutputHeading;
    out += '\n';
    out += join(lines, count > kTailLines ? count - kTailLines : 0, count);
    return out;
  }
  for (std::string_view line : lines)
    if (contains(line, "No pages of output")) return std::string(kNoPagesOfOutput);
  if (log.size() <= kTailBytes) return std::string(log);
  std::size_t start = log.size() - kTailBytes;
  // Move forward past UTF-8 continuation bytes to the next character start.
  while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
  return std::string(log.substr(start));
}

}  // namespace lumora::latex
