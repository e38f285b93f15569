/*
 * Decides whether another engine pass is needed by comparing content digests taken before a pass
 * with digests of the same files afterwards. The engine's file record and its log are both reduced
 * to paths relative to the working folder, so that names from either can be looked up in the same
 * Snapshot. The expected order is take_snapshot, the pass, then parsing of the record and the
 * unwrapped log, then read_back_changed. Fingerprints carries its cache across these steps and
 * rereads a file only when its size or modification time differs.
 */
#include "core/latex/reruns.h"

#include <sys/stat.h>

#include <unordered_set>

#include "core/base/text.h"
#include "core/latex/file_io.h"
#include "core/projects/paths.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

// TeX breaks log lines at this many bytes (max_print_line).
constexpr std::size_t kLogLineLength = 79;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool never_read_back(std::string_view name) {
  for (std::string_view suffix : kNotReadBack)
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  return false;
}

// What LaTeX acts on when it reads an auxiliary file back: the file without
// the lines it skips there (\citation, \bibdata, \bibstyle are for the
// bibliography tool alone, which has its own check). Page breaking moves
// \citation lines among the ones written at shipout, and a pass run for that
// alone prints the same pages.
std::string as_latex_reads_aux(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The newline stays part of the line, so the lines that are kept come out byte for byte.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    std::string_view bare = line;
    if (bare.ends_with('\n')) bare.remove_suffix(1);
    bool skipped = false;
    // "\citation{a}" is skipped because the first brace or backslash after the opening brace is
    // the last byte. "\citation{a}\foo{b}" also ends in a brace, but its first hit comes earlier,
    // so the line is kept.
    for (std::string_view command : kBibliographyOnlyAuxCommands) {
      // One command with one plain argument, nothing else on the line.
      if (bare.starts_with(command) && bare.size() > command.size() && bare[command.size()] == '{' &&
          bare.ends_with('}') && bare.find_first_of("\\{}", command.size() + 1) == bare.size() - 1)
        skipped = true;
    }
    if (!skipped) out += line;
  }
  return out;
}

}  // namespace

std::optional<std::string> work_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '-') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  // The bound is inclusive: "a/" leaves one empty last component, which is skipped, and the next
  // start lies past the end.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // Without the cast, bytes of non-ASCII UTF-8 names could be negative where char is signed and
    // would be refused as control characters.
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  // Checked again on the rebuilt path: "./-x" passes the first test but becomes "-x", and "."
  // becomes empty.
  if (out.empty() || out.front() == '-') return std::nullopt;
  return out;
}

FileRecord parse_file_record(std::string_view text) {
  FileRecord record;
  record.present = true;
  std::string pwd;
  std::unordered_set<std::string> met, outside;
  for (std::string_view line : split_lines(text)) {
    bool input = false;
    if (starts_with(line, "PWD ")) {
      pwd = std::string(line.substr(4));
      continue;
    }
    if (starts_with(line, "INPUT ")) {
      input = true;
      line.remove_prefix(6);
    } else if (starts_with(line, "OUTPUT ")) {
      line.remove_prefix(7);
    } else {
      continue;
    }
    std::string_view name = line;
    if (!name.empty() && name.front() == '/') {
      // With the folder "/w/p", "/w/p/main.aux" becomes "main.aux". The slash test keeps "/w/p2/x"
      // from being taken for a file inside it.
      if (!pwd.empty() && starts_with(name, pwd) && name.size() > pwd.size() && name[pwd.size()] == '/') {
        name.remove_prefix(pwd.size() + 1);
      } else {
        if (input && outside.insert(std::string(name)).second) record.outside.emplace_back(name);
        continue;
      }
    }
    auto relative = work_relative(name);
    if (!relative) continue;
    // The insert has to come first in the condition, since it must run for outputs too: a file
    // first met as OUTPUT is then known, and a later INPUT of it does not enter the reads.
    if (met.insert(*relative).second && input && !never_read_back(*relative)) record.reads.push_back(*relative);
    if (!input) record.writes.insert(*relative);
  }
  return record;
}

// A record that cannot be read leaves `present` false, which makes read_back_changed compare the
// whole snapshot instead.
FileRecord read_file_record(const fs::path& work_dir, std::string_view stem) {
  auto text = read_whole_file(work_dir / (std::string(stem) + ".fls"));
  if (!text.ok()) return {};
  return parse_file_record(*text);
}

std::string unwrap_log(std::string_view log) {
  std::string out;
  out.reserve(log.size());
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    // The carriage return is dropped before the length is compared, so that it does not count
    // towards the 79 bytes.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    // A full line goes on in the next one.
    if (line.size() != kLogLineLength || end == log.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Needs the output of unwrap_log, since a long name may be split over two log lines. Only one
// final period is removed: "No file main.toc." gives "main.toc". A line without that period is
// ignored.
std::vector<std::string> missing_files(std::string_view unwrapped_log) {
  constexpr std::string_view kNoFile = "No file ";
  std::vector<std::string> files;
  for (std::string_view line : split_lines(unwrapped_log)) {
    if (!starts_with(line, kNoFile)) continue;
    std::string_view name = trim(line.substr(kNoFile.size()));
    if (name.empty() || name.back() != '.') continue;
    name.remove_suffix(1);
    if (auto relative = work_relative(name)) files.push_back(*relative);
  }
  return files;
}

// Yields "" for anything that is not a regular file, directories included. Links are followed, so
// the target's size and time count.
std::string Fingerprints::of(const std::string& relative) {
  const fs::path path = work_dir_ / relative;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    known_.erase(relative);
    return {};
  }
  auto found = known_.find(relative);
  if (found != known_.end() && found->second.size == st.st_size && found->second.seconds == st.st_mtim.tv_sec &&
      found->second.nanoseconds == st.st_mtim.tv_nsec)
    return found->second.digest;
  auto bytes = read_whole_file(path);
  // An unreadable file differs from every content.
  std::string digest = !bytes.ok()                   ? "unreadable"
                       : relative.ends_with(".aux") ? "sha1:" + projects::revision(as_latex_reads_aux(*bytes))
                                                    : "sha1:" + projects::revision(*bytes);
  // A failed read is remembered as well, so an unreadable file is not tried again until its size
  // or time changes.
  known_[relative] = Known{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, digest};
  return digest;
}

// Files that do not exist yet are entered with "", so one that the pass creates later differs from
// its entry.
Snapshot take_snapshot(Fingerprints& prints, const std::set<std::string>& files) {
  Snapshot snapshot;
  for (const std::string& file : files) snapshot[file] = prints.of(file);
  return snapshot;
}

bool read_back_changed(Fingerprints& prints, const Snapshot& before, const FileRecord& record,
                       const std::vector<std::string>& missing) {
  // A file looked for in vain that exists now settles the question at once, with or without a file
  // record.
  for (const std::string& file : missing)
    if (!prints.of(file).empty()) return true;
  if (!record.present) {
    for (const auto& [file, digest] : before)
      if (prints.of(file) != digest) return true;
    return false;
  }
  for (const std::string& file : record.reads) {
    auto found = before.find(file);
    if (found == before.end()) {
      // Read before it was written, but not known before the pass: what it
      // held then is unknown.
      if (record.writes.count(file)) return true;
      // Neither in the snapshot nor written by the pass: it counts as plain input and asks for no
      // rerun.
      continue;
    }
    // A file deleted since the snapshot gives "" here and so counts as changed.
    if (prints.of(file) != found->second) return true;
  }
  return false;
}

}  // namespace lumora::latex
