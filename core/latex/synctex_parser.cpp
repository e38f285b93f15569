/*
 * Reads SyncTeX text for the forward search, converts the resulting boxes to and from JSON, and
 * decodes gzip data in pieces. A single scan walks the records while tracking the page, the scale
 * and the open boxes; its callers differ in the filter they pass in and in what they do with each
 * box, either dropping repeats or keeping them with their holders. The inverse search is handed to
 * an index built for one page. The decoder passes on pieces that end at a line feed, so a reader
 * can parse whole lines before the full text is known.
 */
#include "core/latex/synctex_parser.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_records.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using records::for_each_line;
using records::parse_f64;
using records::parse_u32;
using records::starts_with;

// The file is an index into the scan's list of names, so no string is copied for a box that is
// dropped later.
struct RawBox {
  int file = 0;
  std::uint32_t line = 0;
  std::uint32_t page = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

// Size is not part of the key: two boxes of one line at the same place count as repeats even if
// their widths differ.
struct BoxKey {
  int file;
  std::uint32_t line;
  std::uint32_t page;
  std::uint64_t x;
  std::uint64_t y;
  bool operator==(const BoxKey&) const = default;
};

// Line and page share one word, the line in the upper 32 bits. The shifts of the running hash make
// the result depend on the order of the fields.
struct BoxKeyHash {
  std::size_t operator()(const BoxKey& key) const {
    std::uint64_t h = std::uint64_t(key.file) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t(key.line) << 32 | key.page) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= key.x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= key.y + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// Comparing bits keeps equality and hash in agreement. NaN has many bit patterns, so the caller
// sorts it out beforehand.
std::uint64_t coordinate_bits(double v) {
  if (v == 0) v = 0;  // -0 equals 0
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The offsets are added after scaling and must already be in scaled units, which is why the scan
// passes them multiplied by k.
SynctexPoint scaled_point(const records::RawRecord& record, double k, double x_offset, double y_offset) {
  return SynctexPoint{x_offset + k * static_cast<double>(record.x), y_offset + k * static_cast<double>(record.y),
                      record.tag, record.line};
}

// The forward parser. `accept(names, file_id, line)` decides which boxes are
// kept; the open-box stack is tracked for all of them either way, since a
// point takes its geometry from whatever box encloses it. Each kept box goes
// to `emit(box, repeat_allowed, holder, packing)`: `holder` numbers the "("
// or "h" box it is or lies in, and `packing` marks the records TeX leaves
// when it packs a paragraph into lines (see ForwardCandidate).
template <class Accept, class Emit>
void scan_forward(std::string_view text, const fs::path& base, std::vector<std::string>& names, Accept&& accept,
                  Emit&& emit) {
  const records::InputResolver resolver(base);
  // Several tags may name the same file; they then share one id, so repeats are recognised across
  // tags.
  std::unordered_map<std::uint32_t, int> tags;
  std::unordered_map<std::string, int> ids;

  // An entry is pushed for each "(" on a page, even one without a readable record, known file or
  // positive size. Its `has` then stays false, and points directly inside it are skipped instead
  // of being given to a box further out.
  struct OpenBox {
    bool has = false;
    std::uint32_t page = 0;
    double x = 0, y = 0, w = 0, h = 0;
    std::size_t holder = 0;
    std::uint32_t tag = 0, line = 0;
    // Left in raw units so that it compares exactly with a record's x, without rounding from k.
    double right = 0;  // unscaled
    std::size_t children = 0;
  };
  std::vector<OpenBox> stack;
  std::vector<char> kinds;  // the open "(" and "[" records, innermost last
  std::size_t holders = 0;
  std::uint32_t page = 0;
  double magnification = 1000, unit = 1, x_offset = 0, y_offset = 0;
  // Recomputed whenever either input changes, so the two header lines may come in either order.
  double k = synctex_factor(magnification, unit);

  auto file_of = [&](std::uint32_t tag) -> int {
    auto it = tags.find(tag);
    return it == tags.end() ? -1 : it->second;
  };

  for_each_line(text, [&](std::string_view line) {
    if (starts_with(line, "Input:")) {
      auto input = records::read_input_line(line.substr(6));
      // A name the resolver rejects registers nothing, so records with that tag alone find no file
      // and are dropped.
      if (auto name = input ? resolver.name(input->path) : std::nullopt) {
        auto [it, inserted] = ids.try_emplace(*name, static_cast<int>(names.size()));
        if (inserted) names.push_back(*name);
        tags[input->tag] = it->second;
      }
      return true;
    }
    if (starts_with(line, "Magnification:")) {
      magnification = parse_f64(trim(line.substr(14))).value_or(1000);
      k = synctex_factor(magnification, unit);
      return true;
    }
    if (starts_with(line, "Unit:")) {
      unit = parse_f64(trim(line.substr(5))).value_or(1);
      k = synctex_factor(magnification, unit);
      return true;
    }
    if (starts_with(line, "X Offset:")) {
      x_offset = parse_f64(trim(line.substr(9))).value_or(0);
      return true;
    }
    if (starts_with(line, "Y Offset:")) {
      y_offset = parse_f64(trim(line.substr(9))).value_or(0);
      return true;
    }
    if (line.empty()) return true;
    const char first = line.front();
    if (first == '}') {
      page = 0;
      return true;
    }
    if (first == '{') {
      page = parse_u32(line.substr(1)).value_or(0);
      return true;
    }
    if (starts_with(line, "Postamble:")) {
      page = 0;
      return true;
    }
    // `kinds` holds both sorts of bracket, `stack` only the "(" ones, so "]" must leave the stack
    // alone. Closings are handled before the page check below.
    if (first == ')' || first == ']') {
      if (first == ')' && !stack.empty()) stack.pop_back();
      if (!kinds.empty()) kinds.pop_back();
      return true;
    }
    if (page == 0) return true;
    if (first == '[') {
      kinds.push_back('[');
      return true;
    }

    if (first == 'x' || first == 'g' || first == 'k' || first == '$') {
      auto record = records::read_record(line.substr(1), false);
      if (!record) return true;
      OpenBox* outer = stack.empty() ? nullptr : &stack.back();
      // Counted before the file and the filter are looked at, so a narrower filter cannot change
      // which record is the first child.
      const bool first_child = outer && outer->children++ == 0;
      if (!outer || !outer->has) return true;
      const int file = file_of(record->tag);
      if (file < 0 || !accept(names, file, record->line)) return true;
      // Compares the raw tags, not the file ids.
      const bool own_line = record->tag == outer->tag && record->line == outer->line;
      // With a box from x 100 and a width of 400, a kern or glue of the box's own line at x 500 is
      // marked, as is an "x" record that comes first in the box.
      const bool packing = own_line && ((first == 'x' && first_child) ||
                                        ((first == 'k' || first == 'g') && static_cast<double>(record->x) == outer->right));
      // Page and geometry come from the enclosing box; only file and line are the record's own.
      emit(RawBox{file, record->line, outer->page, outer->x, outer->y, outer->w, outer->h}, false, outer->holder,
           packing);
      return true;
    }
    if (first == '(' || first == 'h') {
      // Taken before the push below, after which the innermost kind would be this box itself.
      const bool in_vertical_list = kinds.empty() || kinds.back() == '[';
      auto record = records::read_record(line.substr(1), true);
      // Also before the push, so that the box counts as a child of the one around it and not of
      // itself.
      if (record && !stack.empty()) ++stack.back().children;
      if (first == '(') {
        // Pushed before the record is checked, so the matching ")" has an entry to pop whatever
        // the checks below decide.
        stack.push_back(OpenBox{});
        kinds.push_back('(');
      }
      if (!record) return true;
      const int file = file_of(record->tag);
      if (file < 0 || !record->has_dimensions) return true;
      const SynctexPoint point = scaled_point(*record, k, x_offset * k, y_offset * k);
      const double width = record->dimensions[0] * k, height = record->dimensions[1] * k,
                   depth = record->dimensions[2] * k;
      // Written as negated comparisons so that NaN is rejected along with zero and negative sizes.
      if (!(width > 0) || !(height + depth > 0)) return true;
      // The record's point lies on the baseline, with the height above and the depth below. A
      // point at y 100 with height 7 and depth 2 gives a top of 93 and a box height of 9.
      const RawBox box{file, point.line, page, point.x, point.y - height, width, height + depth};
      // Numbered whether or not the filter keeps the box, so holders have the same numbers under
      // every filter. An "h" box takes a number but is not pushed, since no closing record follows
      // it.
      const std::size_t holder = holders++;
      if (first == '(')
        stack.back() = OpenBox{true,        page, box.x, box.y, box.w, box.h, holder, record->tag, record->line,
                               static_cast<double>(record->x) + record->dimensions[0]};
      // A line of a paragraph, in its page's or box's vertical list, carries
      // the line where the paragraph ended, not a line of its own text.
      if (accept(names, file, point.line)) emit(box, true, holder, first == '(' && in_vertical_list);
    }
    return true;
  });
}

// The boxes in the order found, a repeat of a point's box (same file, line,
// page and place) dropped.
template <class Accept>
std::vector<SourceBox> scan_forward_boxes(std::string_view text, const fs::path& base, Accept&& accept) {
  std::vector<std::string> names;
  std::vector<RawBox> boxes;
  std::unordered_set<BoxKey, BoxKeyHash> seen;
  scan_forward(text, base, names, accept, [&](const RawBox& box, bool repeat_allowed, std::size_t, bool) {
    const bool usable = !std::isnan(box.x) && !std::isnan(box.y);
    if (usable && !seen.insert(BoxKey{box.file, box.line, box.page, coordinate_bits(box.x), coordinate_bits(box.y)})
                       .second &&
        !repeat_allowed)
      return;
    boxes.push_back(box);
  });
  std::vector<SourceBox> out;
  out.reserve(boxes.size());
  for (const RawBox& box : boxes)
    out.push_back(SourceBox{names[static_cast<std::size_t>(box.file)], box.line, box.page, box.x, box.y, box.w, box.h});
  return out;
}

// Whether each file id names `file`, decided once per id.
auto file_and_lines(std::string_view file, std::uint32_t first_line, std::uint32_t last_line) {
  // The table holds -1 for undecided, 0 for no and 1 for yes. `file` is a view, so its text must
  // outlive the returned filter.
  return [file, first_line, last_line, wanted = std::vector<signed char>()](
             const std::vector<std::string>& names, int id, std::uint32_t line) mutable {
    if (line < first_line || line > last_line) return false;
    const auto index = static_cast<std::size_t>(id);
    // Input lines can add names during the scan, so the table grows when a newer id turns up.
    if (index >= wanted.size()) wanted.resize(names.size(), -1);
    if (wanted[index] < 0) wanted[index] = names[index] == file ? 1 : 0;
    return wanted[index] == 1;
  };
}

}  // namespace

// The fields are set in the order in which source_boxes_text writes them; the two must change
// together.
void to_json(OrderedJson& json, const SourceBox& box) {
  json = OrderedJson::object();
  json["file"] = box.file;
  json["line"] = box.line;
  json["page"] = box.page;
  json["x"] = box.x;
  json["y"] = box.y;
  json["w"] = box.w;
  json["h"] = box.h;
}

Json source_box_value(const SourceBox& box) {
  return Json{{"file", box.file}, {"line", box.line}, {"page", box.page}, {"x", box.x},
              {"y", box.y},       {"w", box.w},       {"h", box.h}};
}

// Accepts an object with the seven keys, where other keys are ignored, or an array of exactly
// seven values in the order of `kKeys`. The error texts name the first field that fails.
Result<SourceBox> source_box_from_json(const Json& value) {
  static constexpr const char* kKeys[] = {"file", "line", "page", "x", "y", "w", "h"};
  const Json* fields[7] = {};
  if (value.is_object()) {
    for (int i = 0; i < 7; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return fail(std::string("missing field `") + kKeys[i] + "`");
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 7)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct SourceBox with 7 elements");
    for (int i = 0; i < 7; ++i) fields[i] = &value[static_cast<std::size_t>(i)];
  } else {
    return fail("invalid type: expected struct SourceBox");
  }
  SourceBox box;
  if (!fields[0]->is_string()) return fail("invalid type for field `file`, expected a string");
  box.file = fields[0]->get<std::string>();
  for (int i = 1; i <= 2; ++i) {
    const Json& n = *fields[i];
    // Read as 64 bits before narrowing, so 4294967296 is refused instead of wrapping to 0.
    // Negative and fractional numbers fail the unsigned test.
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail(std::string("invalid type for field `") + kKeys[i] + "`, expected u32");
    (i == 1 ? box.line : box.page) = static_cast<std::uint32_t>(n.get<std::uint64_t>());
  }
  double* numbers[4] = {&box.x, &box.y, &box.w, &box.h};
  for (int i = 3; i < 7; ++i) {
    // Integers are accepted as well and converted to double.
    if (!fields[i]->is_number()) return fail(std::string("invalid type for field `") + kKeys[i] + "`, expected f64");
    *numbers[i - 3] = fields[i]->get<double>();
  }
  return box;
}

// One bad item fails the whole list; no partial result is returned.
Result<std::vector<SourceBox>> parse_source_boxes(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed.ok()) return fail(parsed.error());
  if (!parsed->is_array()) return fail("invalid type: expected a sequence");
  std::vector<SourceBox> boxes;
  for (const Json& item : *parsed) {
    auto box = source_box_from_json(item);
    if (!box.ok()) return fail(box.error());
    boxes.push_back(std::move(box).value());
  }
  return boxes;
}

// Writes the indented JSON by hand, two spaces a level, instead of building a value for each box.
// The keys of `quoted` are views into `boxes`, which stays unchanged meanwhile.
Result<std::string> source_boxes_text(const std::vector<SourceBox>& boxes) {
  if (boxes.empty()) return std::string("[]");
  // Each file's name quoted once: a document has few files and many boxes.
  std::unordered_map<std::string_view, std::string> quoted;
  std::string out;
  // Room for a box's widest text beside a short name (four shortest
  // doubles alone reach 96 bytes): growing would copy megabytes, while
  // room never written costs nothing.
  out.reserve(boxes.size() * 256);
  const auto append_number = [&out](double value) {
    // As the JSON library writes a double: null when not finite, and an
    // integral value with ".0".
    if (!std::isfinite(value)) {
      out += "null";
      return;
    }
    char buffer[64];
    // Gives the shortest digits that read back as the same double. 72 comes out as "72" and gets
    // ".0" below, while a text with a point or an exponent stays as it is.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    out += text;
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
  };
  out += "[\n";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const SourceBox& box = boxes[i];
    auto name = quoted.find(box.file);
    if (name == quoted.end()) {
      auto text = dump_compact(OrderedJson(box.file));
      if (!text.ok()) return std::move(text).take_error();
      name = quoted.emplace(box.file, std::move(*text)).first;
    }
    out += "  {\n    \"file\": ";
    out += name->second;
    out += ",\n    \"line\": ";
    out += std::to_string(box.line);
    out += ",\n    \"page\": ";
    out += std::to_string(box.page);
    out += ",\n    \"x\": ";
    append_number(box.x);
    out += ",\n    \"y\": ";
    append_number(box.y);
    out += ",\n    \"w\": ";
    append_number(box.w);
    out += ",\n    \"h\": ";
    append_number(box.h);
    out += i + 1 < boxes.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]";
  return out;
}

// Scaled points to PDF points: 65536 make a TeX point, 72.27 of those an inch, and an inch is 72
// PDF points. The further 1000 in the divisor cancels the normal magnification of 1000, so a raw
// 65536 becomes about 0.996.
double synctex_factor(double magnification, double unit) { return magnification * unit / 65536000.0 * 72.0 / 72.27; }

// `record` starts after the type letter, and the offsets are in scaled units.
std::optional<SynctexPoint> parse_synctex_node(std::string_view record, double k, double x_offset, double y_offset) {
  auto raw = records::read_record(record, false);
  if (!raw) return std::nullopt;
  return scaled_point(*raw, k, x_offset, y_offset);
}

std::vector<SourceBox> forward_synctex(std::string_view text, const fs::path& base) {
  return scan_forward_boxes(text, base, [](const std::vector<std::string>&, int, std::uint32_t) { return true; });
}

std::vector<SourceBox> forward_synctex_matching(std::string_view text, const fs::path& base, std::string_view file,
                                                std::uint32_t first_line, std::uint32_t last_line) {
  return scan_forward_boxes(text, base, file_and_lines(file, first_line, last_line));
}

// Unlike the box lists above, repeats stay in, since each one carries its own holder and packing
// mark. The filter has already matched the name, so `file` is used directly.
std::vector<ForwardCandidate> forward_candidates(std::string_view text, const fs::path& base, std::string_view file,
                                                 std::uint32_t first_line, std::uint32_t last_line) {
  std::vector<std::string> names;
  std::vector<ForwardCandidate> out;
  scan_forward(text, base, names, file_and_lines(file, first_line, last_line),
               [&](const RawBox& box, bool, std::size_t holder, bool packing) {
                 out.push_back(ForwardCandidate{
                     SourceBox{std::string(file), box.line, box.page, box.x, box.y, box.w, box.h}, holder, packing});
               });
  return out;
}

std::optional<SynctexAnswer> parse_synctex_data(std::string_view text, std::uint32_t page, double x, double y) {
  // The scan reads the requested page alone, by the rules of the index.
  auto index = index_synctex(text, SynctexIndexScope{false, page});
  return synctex_index_edit(*index, page, x, y);
}

namespace {

// is_valid_utf8 with a fast path over the ASCII that makes up nearly all of
// a SyncTeX text.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Stops at the first block with a high bit set. Everything before it is ASCII, so the full
    // check starts on a character boundary; it also takes the last few bytes.
    if (word & 0x8080808080808080ull) break;
  }
  return is_valid_utf8(text.substr(i));
}

}  // namespace

struct GunzipLines::State {
  z_stream stream{};
  bool initialised = false;
  std::size_t limit = 0;
  std::function<void(std::string_view)> sink;
  // Pieces stay small enough to be read while still in the processor's cache.
  std::string buffer = std::string(std::size_t(1) << 20, '\0');
  std::size_t filled = 0;  // bytes of the buffer not yet handed over
  // Counts all decoded bytes for the limit, whereas `filled` shrinks with each hand-over.
  std::size_t total = 0;
  bool valid = true;  // a line feed never falls inside a character, so pieces check alone
  bool ended = false;
  // The first error stays here, and later calls return it again.
  Status failed;

  // Passes on the first `count` bytes and moves the rest to the front, so the sink may use its
  // view only during the call. After invalid UTF-8 the sink gets nothing more, but decoding goes
  // on, and a size or gzip error is then reported ahead of it.
  void hand_over(std::size_t count) {
    const std::string_view piece(buffer.data(), count);
    if (valid && !valid_utf8(piece)) valid = false;
    if (valid) sink(piece);
    std::memmove(buffer.data(), buffer.data() + count, filled - count);
    filled -= count;
  }
};

GunzipLines::GunzipLines(std::size_t limit, std::function<void(std::string_view)> sink)
    : state_(std::make_unique<State>()) {
  state_->limit = limit;
  state_->sink = std::move(sink);
  // 15 is zlib's largest window, and the added 16 makes it expect a gzip header and trailer. A
  // constructor returns no status, so a failure is kept for the first push.
  state_->initialised = inflateInit2(&state_->stream, 15 + 16) == Z_OK;
  if (!state_->initialised) state_->failed = fail("cannot initialise the gzip decoder");
}

GunzipLines::~GunzipLines() {
  if (state_->initialised) inflateEnd(&state_->stream);
}

bool GunzipLines::ended() const { return state_->ended; }

Status GunzipLines::push(std::string_view more) {
  State& s = *state_;
  if (!s.failed.ok()) return s.failed;
  z_stream& stream = s.stream;
  // zlib advances this pointer itself, so only `avail_in` is refilled in the loop. It counts in a
  // type that may be narrower than size_t, hence the steps of at most 1 GiB.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(more.data()));
  stream.avail_in = 0;
  std::size_t remaining_in = more.size();
  while (!s.ended) {
    if (stream.avail_in == 0 && remaining_in > 0) {
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(remaining_in, 1u << 30));
      remaining_in -= stream.avail_in;
    }
    // A line longer than the buffer makes it grow.
    if (s.filled == s.buffer.size()) s.buffer.resize(s.buffer.size() * 2);
    const std::size_t room = std::min<std::size_t>(s.buffer.size() - s.filled, 1u << 30);
    stream.next_out = reinterpret_cast<Bytef*>(s.buffer.data() + s.filled);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    s.filled += produced;
    s.total += produced;
    // Checked before the hand-over, so the sink gets no piece that would pass the limit. A text of
    // exactly `limit` bytes is accepted.
    if (s.total > s.limit) return s.failed = fail(std::string(kSynctexTooLarge));
    if (produced > 0) {
      const std::string_view fresh(s.buffer.data() + s.filled - produced, produced);
      // Only the new bytes are searched, because what an earlier round left behind has no line
      // feed. With 1000 bytes filled, 400 of them new and the last line feed at 299 of those, 900
      // are handed over and 100 stay.
      const auto newline = fresh.rfind('\n');
      if (newline != std::string_view::npos) s.hand_over(s.filled - produced + newline + 1);
    }
    // Z_BUF_ERROR means only that no progress was possible, so it is not a failure. When the
    // output was filled completely, zlib may hold more, and the loop goes round again even without
    // input.
    if (status == Z_STREAM_END) s.ended = true;
    else if (status != Z_OK && status != Z_BUF_ERROR)
      return s.failed = fail(stream.msg ? std::string(stream.msg) : "corrupt deflate stream");
    // Everything given is decoded once the input is used up with room to spare.
    else if (stream.avail_in == 0 && remaining_in == 0 && (stream.avail_out > 0 || status == Z_BUF_ERROR)) break;
  }
  return {};
}

// To be called after the last push. The remaining text, a last line without a line feed, is handed
// over first, since it can still turn out to be invalid UTF-8.
Status GunzipLines::finish() {
  State& s = *state_;
  if (!s.failed.ok()) return s.failed;
  if (!s.ended) return s.failed = fail("unexpected end of file");
  if (s.filled > 0) s.hand_over(s.filled);
  if (!s.valid) return s.failed = fail(std::string(kNotUtf8));
  return {};
}

// The decoder refers to the caller's sink without copying it. The sink may have received pieces
// even when the result is a failure.
Status gunzip_lines(std::string_view compressed, std::size_t limit,
                    const std::function<void(std::string_view)>& sink) {
  GunzipLines decoder(limit, std::cref(sink));
  if (Status pushed = decoder.push(compressed); !pushed.ok()) return pushed;
  return decoder.finish();
}

Result<std::string> gunzip_text(std::string_view compressed, std::size_t limit) {
  std::string out;
  if (compressed.size() >= 4) {
    // The trailer's size (modulo 4 GiB) is a good first guess, within what
    // deflate can expand to (about 1032:1) so a forged trailer costs nothing.
    std::uint32_t size_hint;
    std::memcpy(&size_hint, compressed.data() + compressed.size() - 4, 4);
    // If 100 bytes of input claim 4 GiB, at most 103264 bytes are reserved. The hint affects only
    // the reservation; the string still grows as needed.
    out.reserve(std::min({std::size_t(size_hint), limit, compressed.size() * 1032 + 64}));
  }
  Status decoded = gunzip_lines(compressed, limit, [&](std::string_view piece) { out.append(piece); });
  if (!decoded.ok()) return fail(decoded.error());
  return out;
}

}  // namespace lumora::latex
