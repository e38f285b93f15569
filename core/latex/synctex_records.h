// The line- and record-level readers of SyncTeX text, shared by the scans
// over a whole text (synctex_parser) and the index built from it
// (synctex_index), so that both read every record alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace lumora::latex::records {

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Calls `f` with every line of `text`, trimmed, until `f` returns false.
// Returns false when `f` stopped the walk.
template <class F>
bool for_each_line(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = newline ? newline : end;
    if (!f(trim(std::string_view(p, static_cast<std::size_t>(line_end - p))))) return false;
    p = newline ? newline + 1 : end;
  }
  return true;
}

// Decimal, an optional leading "+", no white space.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
// A float in the usual decimal forms, "inf" and "nan" included.
std::optional<double> parse_f64(std::string_view text);

// A record after its first character, unscaled: "tag,line[,column]:X,Y[:W,H,D]".
struct RawRecord {
  std::uint32_t tag = 0;
  std::uint32_t line = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  // Width, height and depth, when the record carries exactly three readable values.
  bool has_dimensions = false;
  double dimensions[3] = {0, 0, 0};
};

// Nothing when the tag, line or position does not read; dimensions are read
// only when `want_dimensions`.
std::optional<RawRecord> read_record(std::string_view record, bool want_dimensions);

// The "Input:" table entry of a line after "Input:": its tag and the path as
// written; nothing without a ':' or with a tag that does not read.
struct InputLine {
  std::uint32_t tag = 0;
  std::string_view path;
};
std::optional<InputLine> read_input_line(std::string_view rest);

// Whether `path` is `root` or lies under it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Names input paths relative to a base folder: relative paths are joined to
// the base, both are canonicalised (so both must exist) and the path must lie
// under the base; the name is '/'-separated, invalid UTF-8 replaced.
class InputResolver {
 public:
  explicit InputResolver(const std::filesystem::path& base);
  std::optional<std::string> name(std::string_view path) const;

 private:
  std::filesystem::path base_;
  std::optional<std::filesystem::path> canonical_base_;
};

}  // namespace lumora::latex::records
