// What a build folder remembers between compiles of one document, in
// ".lumora-passes/<stem>.json" inside it (a dot-folder: the mirror of the
// project never writes there): what each tool last ran on, so that it runs
// again only when that changes, and the last complete build, so that a
// compile with nothing changed answers its PDF at once.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumora::latex {

inline constexpr std::string_view kBuildStateFolder = ".lumora-passes";

// A file as seen at one moment: its size and modification time.
struct FileStamp {
  std::string path;
  long long size = 0;
  long long seconds = 0;
  long long nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// Nothing when the file cannot be looked at.
std::optional<FileStamp> stamp_file(const std::filesystem::path& path);

// A build whose passes succeeded and settled (nothing left changing).
struct CompleteBuild {
  std::string main_file;
  std::string engine;
  std::string sources;              // the sources' fingerprint (build_sync.h)
  FileStamp pdf;
  std::vector<FileStamp> outside;   // what the engine read from outside the build folder
};

struct BuildState {
  // The bibliography tool's name and the digest of what it last ran on.
  std::optional<std::pair<std::string, std::string>> bibliography;
  // Per index file (".idx"), the digest of what makeindex last ran on.
  std::map<std::string, std::string> indexes;
  std::optional<CompleteBuild> complete;
};

// An empty state when there is none or it cannot be read.
BuildState load_build_state(const std::filesystem::path& work_dir, std::string_view stem);
Status save_build_state(const std::filesystem::path& work_dir, std::string_view stem, const BuildState& state);

// Whether the build recorded as complete is still what a compile of
// `main_file` with `engine` over sources of this fingerprint would make:
// its PDF and SyncTeX data unchanged on disk, nothing it read outside the
// build folder changed.
bool complete_build_is_current(const std::filesystem::path& work_dir, std::string_view stem,
                               std::string_view main_file, std::string_view engine, std::string_view sources);

}  // namespace lumora::latex
