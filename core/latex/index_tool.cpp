/*
 * Works out which makeindex runs an engine pass calls for, and with what arguments.
 * `pending_indexes` gathers the .idx files written, from the file record and the log, leaves out
 * those the engine already ran makeindex on, and plans runs for the rest with switches the log
 * asks for. A raw file holding several indexes becomes one run per part the document reads;
 * `split_entries` makes a part's input from the raw text. `makeindex_arguments` then spells a run
 * out as arguments. Nothing here starts a program or touches a file.
 */
#include "core/latex/index_tool.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"

namespace lumora::latex {
namespace {

constexpr std::string_view kIdx = ".idx";
constexpr std::string_view kInd = ".ind";

// makeindex's switches that only change how entries are sorted and merged.
constexpr std::string_view kHarmlessFlags[] = {"-c", "-g", "-l", "-r", "-L", "-T"};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && text[start] == ' ') ++start;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// A makeindex command line the log names, from "makeindex" to the .idx file.
struct LoggedCommand {
  // Views into the log text: a command is usable only while that text lives.
  std::vector<std::string_view> words;
};

// The .idx must be the last word, since callers take `back()` as the index file; a command with
// options after it is not recognised.
std::optional<LoggedCommand> makeindex_command(std::string_view command) {
  LoggedCommand out{words(command)};
  if (out.words.size() < 2 || out.words.front() != kIndexProgram || !ends_with(out.words.back(), kIdx))
    return std::nullopt;
  return out;
}

// `made` collects the index files the engine ran makeindex on itself
// ("runsystem(makeindex ... x.idx)...executed"), `asked` the commands
// imakeidx asks the user to run ("after calling `makeindex ... x.idx'").
void read_log_commands(std::string_view log, std::set<std::string>& made,
                       std::vector<std::pair<std::string, LoggedCommand>>& asked) {
  constexpr std::string_view kRunsystem = "runsystem(";
  constexpr std::string_view kExecuted = ")...executed";
  for (std::size_t at = log.find(kRunsystem); at != std::string_view::npos; at = log.find(kRunsystem, at + 1)) {
    const std::size_t start = at + kRunsystem.size();
    const std::size_t end = log.find(kExecuted, start);
    const std::size_t line_end = log.find('\n', start);
    // The closing mark must be on the same line, or a later command's mark would be taken for this
    // one. On a last line without a newline `line_end` is npos, the largest value, so the test
    // still passes.
    if (end == std::string_view::npos || end > line_end) continue;
    if (auto command = makeindex_command(log.substr(start, end - start)))
      if (auto idx = work_relative(command->words.back())) made.insert(*idx);
  }
  constexpr std::string_view kCalling = "`makeindex ";
  for (std::size_t at = log.find(kCalling); at != std::string_view::npos; at = log.find(kCalling, at + 1)) {
    const std::size_t start = at + 1;
    const std::size_t end = log.find('\'', start);
    const std::size_t line_end = log.find('\n', start);
    if (end == std::string_view::npos || end > line_end) continue;
    if (auto command = makeindex_command(log.substr(start, end - start)))
      if (auto idx = work_relative(command->words.back())) asked.emplace_back(*idx, std::move(*command));
  }
}

// "\openout3 = `main.idx'."
std::vector<std::string> opened_indexes(std::string_view log) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(log)) {
    if (line.substr(0, 8) != "\\openout") continue;
    // For the line quoted above, `open` is 10 and `close` is 21, so the name is the 8 characters
    // from 13.
    const auto open = line.find("= `");
    const auto close = line.rfind("'.");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 3) continue;
    const std::string_view name = line.substr(open + 3, close - open - 3);
    if (ends_with(name, kIdx))
      if (auto relative = work_relative(name)) out.push_back(*relative);
  }
  return out;
}

}  // namespace

std::vector<IndexRun> pending_indexes(const FileRecord& record, std::string_view unwrapped_log,
                                     const std::vector<std::string>& missing) {
  std::vector<std::string> written;
  for (const std::string& file : record.writes)
    if (ends_with(file, kIdx)) written.push_back(file);
  for (std::string& file : opened_indexes(unwrapped_log))
    if (std::find(written.begin(), written.end(), file) == written.end()) written.push_back(std::move(file));

  std::set<std::string> made;
  std::vector<std::pair<std::string, LoggedCommand>> asked;
  read_log_commands(unwrapped_log, made, asked);

  std::vector<IndexRun> runs;
  for (const std::string& idx : written) {
    if (made.count(idx)) continue;
    const std::string base = idx.substr(0, idx.size() - kIdx.size());
    IndexRun run{idx, base + std::string(kInd), base + ".ilg", std::nullopt, {}, std::nullopt, {}};
    // An index nobody reads is not made; a raw file of several indexes
    // gives the ones the document reads.
    const bool wanted = std::find(missing.begin(), missing.end(), run.ind) != missing.end() ||
                        std::find(record.reads.begin(), record.reads.end(), run.ind) != record.reads.end();
    // With `present` false the index gets its run whether or not it looks wanted. Otherwise an
    // unwanted one yields only its parts: for main.idx, a read main-names.ind becomes a run on
    // main-names.idx that also carries main.idx and the part name "names".
    if (record.present && !wanted) {
      const std::string prefix = base + "-";
      auto part = [&](const std::string& ind) {
        if (!ind.starts_with(prefix) || !ends_with(ind, kInd)) return;
        const std::string name = ind.substr(prefix.size(), ind.size() - prefix.size() - kInd.size());
        const std::string part_base = prefix + name;
        // A part the engine wrote itself (splitidx's split option) is an
        // index of its own above.
        if (name.empty() || name.find('/') != std::string::npos || record.writes.count(part_base + std::string(kIdx)))
          return;
        // A part can be both missing and read, and must still run once.
        for (const IndexRun& other : runs)
          if (other.ind == ind) return;
        runs.push_back(IndexRun{part_base + std::string(kIdx), ind, part_base + ".ilg", std::nullopt, {}, idx, name});
      };
      for (const std::string& file : missing) part(file);
      for (const std::string& file : record.reads) part(file);
      continue;
    }
    // Only the first command the log gives for this index counts.
    for (const auto& [file, command] : asked) {
      if (file != idx) continue;
      const auto& w = command.words;
      // Starts after the program name and stops before the .idx. `-s` takes the next word only if
      // that is not the .idx itself: in `makeindex -s a.ist main.idx`, i is 1 and 3 < 4. Other
      // words are dropped, so the log can pass on no switch but `-s` and the listed ones.
      for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        if (w[i] == "-s" && i + 2 < w.size()) {
          if (auto style = work_relative(w[i + 1])) run.style = *style;
          ++i;
        } else if (std::find(std::begin(kHarmlessFlags), std::end(kHarmlessFlags), w[i]) != std::end(kHarmlessFlags)) {
          run.flags.emplace_back(w[i]);
        }
      }
      break;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string split_entries(std::string_view raw, std::string_view name) {
  constexpr std::string_view kEntry = "\\indexentry[";
  // The closing bracket is part of the match, so "name" does not pick up entries of "names".
  // Cutting the mark off turns \indexentry[names]{word}{3} into \indexentry{word}{3}, the form
  // makeindex reads by default.
  const std::string marked = std::string(kEntry) + std::string(name) + "]";
  std::string out;
  for (std::string_view line : split_lines(raw)) {
    if (line.substr(0, marked.size()) != marked) continue;
    out += "\\indexentry";
    out += line.substr(marked.size());
    out += '\n';
  }
  return out;
}

std::vector<std::string> makeindex_arguments(const IndexRun& run) {
  std::vector<std::string> args = {"-q"};
  args.insert(args.end(), run.flags.begin(), run.flags.end());
  if (run.style) {
    args.emplace_back("-s");
    args.push_back(*run.style);
  }
  // Transcript and output are named outright, so a run on main-names.idx writes main-names.ilg and
  // main-names.ind; the input comes last, after the options.
  for (const std::string& arg : {std::string("-t"), run.ilg, std::string("-o"), run.ind, run.idx}) args.push_back(arg);
  return args;
}

}  // namespace lumora::latex
