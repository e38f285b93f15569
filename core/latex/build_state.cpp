/*
 * Turns what a build folder remembers into a small JSON file and back, and answers whether the
 * last complete build still holds. Loading and saving meet in `state_path`, so both must get the
 * same folder and stem. Loading drops whatever has the wrong shape and keeps the rest, so damage
 * costs a repeated run and not an error; saving does report failure. The freshness check loads the
 * record, compares its texts with the caller's, then stamps the files on disk again and compares
 * those.
 */
#include "core/latex/build_state.h"

#include <sys/stat.h>

#include "core/base/files.h"
#include "core/base/json.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

fs::path state_path(const fs::path& work_dir, std::string_view stem) {
  return work_dir / kBuildStateFolder / (std::string(stem) + ".json");
}

OrderedJson stamp_value(const FileStamp& stamp) {
  return OrderedJson::array({stamp.path, stamp.size, stamp.seconds, stamp.nanoseconds});
}

// Reads the array `stamp_value` writes, so the order must match: ["a.sty", 1200, 50, 7] is path,
// size, seconds, nanoseconds. Another length, or a fraction in place of an integer, gives nothing.
std::optional<FileStamp> read_stamp(const OrderedJson& value) {
  if (!value.is_array() || value.size() != 4 || !value[0].is_string()) return std::nullopt;
  for (std::size_t i = 1; i < 4; ++i)
    if (!value[i].is_number_integer()) return std::nullopt;
  return FileStamp{value[0].get<std::string>(), value[1].get<long long>(), value[2].get<long long>(),
                   value[3].get<long long>()};
}

std::string text_at(const OrderedJson& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Stat follows links, so a stamp describes the file a link leads to. The path is kept as passed in
// and takes part in equality: the same file reached by another spelling compares as different.
std::optional<FileStamp> stamp_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{path.native(), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

BuildState load_build_state(const fs::path& work_dir, std::string_view stem) {
  BuildState state;
  auto text = read_state_file(state_path(work_dir, stem));
  if (!text.ok() || !*text) return state;
  auto value = parse_ordered_json(**text);
  if (!value.ok() || !value->is_object()) return state;
  if (auto bib = value->find("bibliography"); bib != value->end() && bib->is_object())
    state.bibliography = std::pair(text_at(*bib, "tool"), text_at(*bib, "inputs"));
  if (auto indexes = value->find("indexes"); indexes != value->end() && indexes->is_object())
    for (const auto& [file, digest] : indexes->items())
      if (digest.is_string()) state.indexes[file] = digest.get<std::string>();
  if (auto complete = value->find("complete"); complete != value->end() && complete->is_object()) {
    CompleteBuild build{text_at(*complete, "mainFile"), text_at(*complete, "engine"), text_at(*complete, "sources"),
                        {}, {}};
    auto pdf = complete->find("pdf");
    auto outside = complete->find("outside");
    std::optional<FileStamp> pdf_stamp = pdf != complete->end() ? read_stamp(*pdf) : std::nullopt;
    bool readable = pdf_stamp && outside != complete->end() && outside->is_array();
    // All or nothing: with one outside stamp lost, the freshness check would no longer notice that
    // file changing, so a single bad entry discards the complete build. The bibliography and
    // indexes read above stay.
    if (readable) {
      build.pdf = *pdf_stamp;
      for (const auto& entry : *outside) {
        auto stamp = read_stamp(entry);
        if (!stamp) {
          readable = false;
          break;
        }
        build.outside.push_back(std::move(*stamp));
      }
    }
    if (readable) state.complete = std::move(build);
  }
  return state;
}

Status save_build_state(const fs::path& work_dir, std::string_view stem, const BuildState& state) {
  OrderedJson value = OrderedJson::object();
  if (state.bibliography)
    value["bibliography"] = OrderedJson{{"tool", state.bibliography->first}, {"inputs", state.bibliography->second}};
  OrderedJson indexes = OrderedJson::object();
  for (const auto& [file, digest] : state.indexes) indexes[file] = digest;
  value["indexes"] = std::move(indexes);
  if (state.complete) {
    const CompleteBuild& build = *state.complete;
    OrderedJson outside = OrderedJson::array();
    for (const FileStamp& stamp : build.outside) outside.push_back(stamp_value(stamp));
    value["complete"] = OrderedJson{{"mainFile", build.main_file}, {"engine", build.engine},
                                    {"sources", build.sources}, {"pdf", stamp_value(build.pdf)},
                                    {"outside", std::move(outside)}};
  }
  std::error_code ec;
  fs::create_directories(work_dir / kBuildStateFolder, ec);
  if (ec) return fail(ec.message());
  return save_json(state_path(work_dir, stem), value);
}

bool complete_build_is_current(const fs::path& work_dir, std::string_view stem, std::string_view main_file,
                               std::string_view engine, std::string_view sources) {
  const BuildState state = load_build_state(work_dir, stem);
  // An empty fingerprint never counts as current: it would equal the empty text that loading puts
  // in for a missing "sources".
  if (!state.complete || sources.empty()) return false;
  const CompleteBuild& build = *state.complete;
  if (build.main_file != main_file || build.engine != engine || build.sources != sources) return false;
  const auto pdf = stamp_file(work_dir / (std::string(stem) + ".pdf"));
  if (!pdf || *pdf != build.pdf) return false;
  // The inverse search reads the SyncTeX data beside the PDF.
  if (!entry_exists(work_dir / (std::string(stem) + ".synctex.gz"))) return false;
  // Files are stamped under the recorded path, so only size and time can differ here; one that has
  // vanished also ends the match.
  for (const FileStamp& seen : build.outside) {
    const auto now = stamp_file(seen.path);
    if (!now || *now != seen) return false;
  }
  return true;
}

}  // namespace lumora::latex
