// Whether the engine must run again: the files a pass read back of what the
// engine itself or a tool wrote, compared before and after the pass. The
// engine's file record ("<stem>.fls", written under -recorder) says what it
// read and wrote; its log says what it looked for and did not find.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::latex {

// A relative path that stays inside the working folder ("./a/b.aux" gives
// "a/b.aux"); nothing for an absolute path, a ".." component, an empty name
// or one that begins with "-" (it would read as an option).
std::optional<std::string> work_relative(std::string_view name);

// Files the engine reads and writes that never change the page: logreq's
// request list (biblatex's "<stem>.run.xml"), read only to be written again.
inline constexpr std::string_view kNotReadBack[] = {".run.xml"};

// One engine pass's file record.
struct FileRecord {
  bool present = false;
  // Files of the working folder the pass read before writing them (or only
  // read), in the order first met; kNotReadBack left out.
  std::vector<std::string> reads;
  std::set<std::string> writes;     // written at some point
  // Absolute paths read outside the working folder (the distribution's
  // files, a user's own packages).
  std::vector<std::string> outside;
};
FileRecord parse_file_record(std::string_view text);
// "<stem>.fls" in `work_dir`; not present when there is none.
FileRecord read_file_record(const std::filesystem::path& work_dir, std::string_view stem);

// The log with the lines TeX broke at its line length joined again.
std::string unwrap_log(std::string_view log);
// The files the log reports it looked for and did not find ("No file
// main.toc."), inside the working folder.
std::vector<std::string> missing_files(std::string_view unwrapped_log);

// What the engine wrote besides the file record, for an engine that keeps
// none: the document's own auxiliary files by name.
inline constexpr std::string_view kReadBackExtensions[] = {".aux", ".toc", ".lof", ".lot", ".out",
                                                           ".bbl", ".ind", ".nav", ".snm"};

// Lines of an auxiliary file that LaTeX skips when it reads the file back
// (each is read by the bibliography tool alone).
inline constexpr std::string_view kBibliographyOnlyAuxCommands[] = {"\\citation", "\\bibdata", "\\bibstyle"};

// Content digests of files in the working folder, kept per (size,
// modification time) so that a file that was not touched is not read again.
// An auxiliary file (".aux") is digested without its kBibliographyOnlyAuxCommands
// lines: moving or changing them alone asks for no engine pass.
class Fingerprints {
 public:
  explicit Fingerprints(std::filesystem::path work_dir) : work_dir_(std::move(work_dir)) {}
  // "" for a missing file; otherwise a digest of its content.
  std::string of(const std::string& relative);

 private:
  struct Known {
    long long size = 0, seconds = 0, nanoseconds = 0;
    std::string digest;
  };
  std::filesystem::path work_dir_;
  std::map<std::string, Known> known_;
};

// The files as a pass is about to read them.
using Snapshot = std::map<std::string, std::string>;
Snapshot take_snapshot(Fingerprints& prints, const std::set<std::string>& files);

// Whether what the pass read has changed since: a file it read back whose
// content differs from the snapshot taken before the pass (one it both read
// and wrote that the snapshot missed counts as changed), or a file it looked
// for in vain that exists now. Without a file record, the snapshot's files
// are compared.
bool read_back_changed(Fingerprints& prints, const Snapshot& before, const FileRecord& record,
                       const std::vector<std::string>& missing);

}  // namespace lumora::latex
