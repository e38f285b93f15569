// Readers of the SyncTeX data that the engine writes beside the PDF
// ("-synctex=1"): the forward parser that turns the whole text into source
// boxes, the scans that find a line's candidate boxes and a point's source
// (the reference the index of synctex_index is held to), and the bounded gzip
// decoder both searches read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::latex {

// A rectangle of a PDF page that a source line produced, in PDF points from
// the page's top-left corner, y downwards; `h` is height plus depth.
struct SourceBox {
  std::string file;  // relative to the parser's base folder, '/'-separated
  std::uint32_t line = 0;
  std::uint32_t page = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const SourceBox&) const = default;
};

// Declared field order (files such as "locations.json").
void to_json(OrderedJson& json, const SourceBox& box);
// Keys in alphabetical order (operation results).
Json source_box_value(const SourceBox& box);
// An object with the seven keys (others ignored) or an array of the seven values.
Result<SourceBox> source_box_from_json(const Json& value);
Result<std::vector<SourceBox>> parse_source_boxes(std::string_view json_text);
// The boxes as the array of their to_json objects in the state-file layout,
// written without building a JSON value per box (a long document has tens of
// thousands). Fails as that layout does on a file name that is not UTF-8.
Result<std::string> source_boxes_text(const std::vector<SourceBox>& boxes);

// One record's position: tag and line of its source, point in PDF points.
struct SynctexPoint {
  double x = 0;
  double y = 0;
  std::uint32_t tag = 0;
  std::uint32_t line = 0;
};

// SyncTeX units to PDF points: magnification × unit ÷ 65536000 × 72 ÷ 72.27.
double synctex_factor(double magnification, double unit);

// Reads a record after its first character ("1,16:4736286,12098078:...").
std::optional<SynctexPoint> parse_synctex_node(std::string_view record, double k, double x_offset, double y_offset);

// Every box the text describes, in the order found. Input files that do not
// exist or lie outside `base` give no boxes. Never fails.
std::vector<SourceBox> forward_synctex(std::string_view text, const std::filesystem::path& base);

// The boxes of forward_synctex whose file is `file` and whose line lies in
// [first_line, last_line], without building the others.
std::vector<SourceBox> forward_synctex_matching(std::string_view text, const std::filesystem::path& base,
                                                std::string_view file, std::uint32_t first_line,
                                                std::uint32_t last_line);

// A box the forward search may answer a line with, before ranking: a "(" or
// "h" box of the line, or a point record's copy of the "(" box it lies in.
struct ForwardCandidate {
  SourceBox box;
  // The "(" or "h" box it is or lies in, numbered in the order found.
  std::size_t holder = 0;
  // A record TeX leaves when it packs a paragraph into lines, which carries
  // the line where the paragraph ended rather than a line of its text: a
  // line box's own record, the point that opens it, and the kern and glue
  // that fill it to its right edge.
  bool packing = false;
};

// The candidates of `file` on lines [first_line, last_line], in the order
// found, repeats included.
std::vector<ForwardCandidate> forward_candidates(std::string_view text, const std::filesystem::path& base,
                                                 std::string_view file, std::uint32_t first_line,
                                                 std::uint32_t last_line);

// The source of a record of `page` near (x, y), with the file as the SyncTeX
// data names it. Where horizontal boxes ("(" and "h" records) hold the point,
// the innermost one (a text line rather than its paragraph or page) is the
// clicked one: its record nearest to the point answers, or the box's own
// record when nothing lies inside it. Elsewhere the nearest record of the page
// answers. On equal distances the earlier record wins. Input lines count
// wherever they appear before "Postamble:": the engine writes those of files
// opened while typesetting (\include, \input) after "Content:".
struct SynctexAnswer {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
std::optional<SynctexAnswer> parse_synctex_data(std::string_view text, std::uint32_t page, double x, double y);

// A decompressed SyncTeX file may not grow beyond this.
inline constexpr std::size_t kMaxSynctexBytes = std::size_t(512) << 20;
inline constexpr std::string_view kSynctexTooLarge = "decompressed SyncTeX data exceeds 512 MiB";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Decodes the first gzip member into UTF-8 text of at most `limit` bytes.
Result<std::string> gunzip_text(std::string_view compressed, std::size_t limit = kMaxSynctexBytes);

// The same decoding handed to `sink` in pieces that end at a line feed (the
// last one where the text ends), so a large text is never held whole. Fails
// with the texts of gunzip_text, after the pieces before the fault.
Status gunzip_lines(std::string_view compressed, std::size_t limit,
                    const std::function<void(std::string_view)>& sink);

// The decoding of gunzip_lines fed with the compressed data in pieces as it
// arrives (a file that is still being written).
class GunzipLines {
 public:
  GunzipLines(std::size_t limit, std::function<void(std::string_view)> sink);
  ~GunzipLines();
  GunzipLines(const GunzipLines&) = delete;
  GunzipLines& operator=(const GunzipLines&) = delete;

  // Decodes `more`, handing over every line it completes. Data after the
  // end of the first member is ignored.
  Status push(std::string_view more);
  // Whether the first member has ended.
  bool ended() const;
  // After the last push: hands over the text's last piece; fails when the
  // member has not ended or the text is not UTF-8.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumora::latex
