#include "core/latex/synctex_parser.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Calls `f` with every line, trimmed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = newline ? newline : end;
    if (!f(trim(std::string_view(p, static_cast<std::size_t>(line_end - p))))) return;
    p = newline ? newline + 1 : end;
  }
}

// Decimal, an optional leading "+", no white space.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return std::int64_t(magnitude);
}

// A float in the usual decimal forms, "inf" and "nan" included.
std::optional<double> parse_f64(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like other float readers.
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// The fields of a record: up to four ':'-separated parts.
struct RecordFields {
  std::string_view parts[4];
  int count = 0;
};

RecordFields split_record(std::string_view record) {
  RecordFields fields;
  std::size_t start = 0;
  while (fields.count < 3) {
    const auto colon = record.find(':', start);
    if (colon == std::string_view::npos) break;
    fields.parts[fields.count++] = record.substr(start, colon - start);
    start = colon + 1;
  }
  fields.parts[fields.count++] = record.substr(start);
  return fields;
}

std::optional<SynctexPoint> read_point(const RecordFields& fields, double k, double x_offset, double y_offset) {
  if (fields.count < 2) return std::nullopt;
  // tag,line[,column]
  const std::string_view head = fields.parts[0];
  const auto comma = head.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view line_text = head.substr(comma + 1);
  line_text = line_text.substr(0, line_text.find(','));
  auto tag = parse_u32(head.substr(0, comma));
  auto line = parse_u32(line_text);
  if (!tag || !line) return std::nullopt;
  // X,Y: exactly two parts, the second taking any further comma.
  const std::string_view position = fields.parts[1];
  const auto split = position.find(',');
  if (split == std::string_view::npos) return std::nullopt;
  auto x = parse_i64(position.substr(0, split));
  auto y = parse_i64(position.substr(split + 1));
  if (!x || !y) return std::nullopt;
  return SynctexPoint{x_offset + k * static_cast<double>(*x), y_offset + k * static_cast<double>(*y), *tag, *line};
}

// Width, height and depth: exactly three readable values.
bool read_dimensions(const RecordFields& fields, double k, double out[3]) {
  if (fields.count < 3) return false;
  std::string_view rest = fields.parts[2];
  int found = 0;
  for (;;) {
    const auto comma = rest.find(',');
    if (auto value = parse_f64(rest.substr(0, comma))) {
      if (found == 3) return false;
      out[found++] = *value * k;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return found == 3;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// The file names of "Input:" lines, relative to a canonical base.
class InputResolver {
 public:
  explicit InputResolver(const fs::path& base) : base_(base), canonical_base_(real_path(base)) {}

  struct Input {
    std::uint32_t tag = 0;
    std::string name;
  };

  // `rest` is the line after "Input:".
  std::optional<Input> resolve(std::string_view rest) const {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || !canonical_base_) return std::nullopt;
    auto tag = parse_u32(rest.substr(0, colon));
    if (!tag) return std::nullopt;
    fs::path path{std::string(rest.substr(colon + 1))};
    if (path.is_relative()) path = base_ / path;
    auto canonical = real_path(path);
    if (!canonical || !lies_within(*canonical, *canonical_base_)) return std::nullopt;
    fs::path relative;
    auto it = canonical->begin();
    for (auto r = canonical_base_->begin(); r != canonical_base_->end(); ++r) ++it;
    for (; it != canonical->end(); ++it) relative /= *it;
    std::string name = utf8_lossy(relative.native());
    for (char& c : name)
      if (c == '\\') c = '/';
    return Input{*tag, std::move(name)};
  }

 private:
  fs::path base_;
  std::optional<fs::path> canonical_base_;
};

struct RawBox {
  int file = 0;
  std::uint32_t line = 0;
  std::uint32_t page = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

struct BoxKey {
  int file;
  std::uint32_t line;
  std::uint32_t page;
  std::uint64_t x;
  std::uint64_t y;
  bool operator==(const BoxKey&) const = default;
};

struct BoxKeyHash {
  std::size_t operator()(const BoxKey& key) const {
    std::uint64_t h = std::uint64_t(key.file) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t(key.line) << 32 | key.page) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= key.x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= key.y + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

std::uint64_t coordinate_bits(double v) {
  if (v == 0) v = 0;  // -0 equals 0
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The forward parser. `accept(names, file_id, line)` decides which boxes are kept;
// the open-box stack is tracked for all of them either way, since a point
// takes its geometry from whatever box encloses it.
template <class Accept>
std::vector<SourceBox> scan_forward(std::string_view text, const fs::path& base, Accept&& accept) {
  const InputResolver resolver(base);
  std::unordered_map<std::uint32_t, int> tags;
  std::unordered_map<std::string, int> ids;
  std::vector<std::string> names;

  struct OpenBox {
    bool has = false;
    std::uint32_t page = 0;
    double x = 0, y = 0, w = 0, h = 0;
  };
  std::vector<OpenBox> stack;
  std::vector<RawBox> boxes;
  std::unordered_set<BoxKey, BoxKeyHash> seen;
  std::uint32_t page = 0;
  double magnification = 1000, unit = 1, x_offset = 0, y_offset = 0;
  double k = synctex_factor(magnification, unit);

  auto file_of = [&](std::uint32_t tag) -> int {
    auto it = tags.find(tag);
    return it == tags.end() ? -1 : it->second;
  };
  auto key_of = [](const RawBox& box, bool& usable) {
    usable = !std::isnan(box.x) && !std::isnan(box.y);
    return BoxKey{box.file, box.line, box.page, coordinate_bits(box.x), coordinate_bits(box.y)};
  };
  auto append = [&](const RawBox& box, bool deduplicate) {
    bool usable = false;
    const BoxKey key = key_of(box, usable);
    if (usable) {
      if (!seen.insert(key).second && deduplicate) return;
    }
    boxes.push_back(box);
  };

  for_each_line(text, [&](std::string_view line) {
    if (starts_with(line, "Input:")) {
      if (auto input = resolver.resolve(line.substr(6))) {
        auto [it, inserted] = ids.try_emplace(input->name, static_cast<int>(names.size()));
        if (inserted) names.push_back(input->name);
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
    if (first == ')') {
      if (!stack.empty()) stack.pop_back();
      return true;
    }
    if (page == 0) return true;

    if (first == 'x' || first == 'g' || first == 'k' || first == '$') {
      const RecordFields fields = split_record(line.substr(1));
      auto point = read_point(fields, k, x_offset * k, y_offset * k);
      if (!point || stack.empty() || !stack.back().has) return true;
      const int file = file_of(point->tag);
      if (file < 0 || !accept(names, file, point->line)) return true;
      const OpenBox& outer = stack.back();
      append(RawBox{file, point->line, outer.page, outer.x, outer.y, outer.w, outer.h}, true);
      return true;
    }
    if (first == '(' || first == 'h') {
      if (first == '(') stack.push_back(OpenBox{});
      const RecordFields fields = split_record(line.substr(1));
      auto point = read_point(fields, k, x_offset * k, y_offset * k);
      if (!point) return true;
      const int file = file_of(point->tag);
      double dims[3];
      if (file < 0 || !read_dimensions(fields, k, dims)) return true;
      const double width = dims[0], height = dims[1], depth = dims[2];
      if (!(width > 0) || !(height + depth > 0)) return true;
      const RawBox box{file, point->line, page, point->x, point->y - height, width, height + depth};
      if (first == '(') stack.back() = OpenBox{true, page, box.x, box.y, box.w, box.h};
      if (accept(names, file, point->line)) append(box, false);
    }
    return true;
  });

  std::vector<SourceBox> out;
  out.reserve(boxes.size());
  for (const RawBox& box : boxes)
    out.push_back(SourceBox{names[static_cast<std::size_t>(box.file)], box.line, box.page, box.x, box.y, box.w, box.h});
  return out;
}

}  // namespace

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
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail(std::string("invalid type for field `") + kKeys[i] + "`, expected u32");
    (i == 1 ? box.line : box.page) = static_cast<std::uint32_t>(n.get<std::uint64_t>());
  }
  double* numbers[4] = {&box.x, &box.y, &box.w, &box.h};
  for (int i = 3; i < 7; ++i) {
    if (!fields[i]->is_number()) return fail(std::string("invalid type for field `") + kKeys[i] + "`, expected f64");
    *numbers[i - 3] = fields[i]->get<double>();
  }
  return box;
}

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

double synctex_factor(double magnification, double unit) { return magnification * unit / 65536000.0 * 72.0 / 72.27; }

std::optional<SynctexPoint> parse_synctex_node(std::string_view record, double k, double x_offset, double y_offset) {
  return read_point(split_record(record), k, x_offset, y_offset);
}

std::vector<SourceBox> forward_synctex(std::string_view text, const fs::path& base) {
  return scan_forward(text, base, [](const std::vector<std::string>&, int, std::uint32_t) { return true; });
}

std::vector<SourceBox> forward_synctex_matching(std::string_view text, const fs::path& base, std::string_view file,
                                                std::uint32_t first_line, std::uint32_t last_line) {
  // Whether each file id names the wanted file, decided once per id.
  std::vector<signed char> wanted;
  return scan_forward(text, base, [&](const std::vector<std::string>& names, int id, std::uint32_t line) {
    if (line < first_line || line > last_line) return false;
    const auto index = static_cast<std::size_t>(id);
    if (index >= wanted.size()) wanted.resize(names.size(), -1);
    if (wanted[index] < 0) wanted[index] = names[index] == file ? 1 : 0;
    return wanted[index] == 1;
  });
}

bool synctex_mentions_file(std::string_view text, const fs::path& base, std::string_view file) {
  const InputResolver resolver(base);
  bool found = false;
  constexpr std::string_view kInput = "Input:";
  std::size_t at = 0;
  while (!found && (at = text.find(kInput, at)) != std::string_view::npos) {
    std::size_t start = at;
    while (start > 0 && text[start - 1] != '\n' && kWhitespace.find(text[start - 1]) != std::string_view::npos)
      --start;
    const bool line_start = start == 0 || text[start - 1] == '\n';
    auto end = text.find('\n', at);
    std::string_view line = trim(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (line_start) {
      auto input = resolver.resolve(line.substr(kInput.size()));
      found = input && input->name == file;
    }
    at += kInput.size();
  }
  return found;
}

std::optional<SynctexAnswer> parse_synctex_data(std::string_view text, std::uint32_t page, double x, double y) {
  std::unordered_map<std::uint32_t, std::string_view> inputs;
  bool content = false;
  bool on_page = false;
  double magnification = 1000, unit = 1, x_offset = 0, y_offset = 0;
  double k = synctex_factor(magnification, unit);
  std::optional<SynctexPoint> best;
  double best_distance = std::numeric_limits<double>::max();

  auto record_input = [&](std::string_view rest) {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    if (auto tag = parse_u32(rest.substr(0, colon))) inputs[*tag] = rest.substr(colon + 1);
  };

  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return true;
    if (!content) {
      if (starts_with(line, "Input:")) {
        record_input(line.substr(6));
      } else if (starts_with(line, "Magnification:")) {
        magnification = parse_f64(trim(line.substr(14))).value_or(1000);
        k = synctex_factor(magnification, unit);
      } else if (starts_with(line, "Unit:")) {
        unit = parse_f64(trim(line.substr(5))).value_or(1);
        k = synctex_factor(magnification, unit);
      } else if (line == "Content:") {
        content = true;
      } else if (starts_with(line, "X Offset:")) {
        x_offset = parse_f64(trim(line.substr(9))).value_or(0);
      } else if (starts_with(line, "Y Offset:")) {
        y_offset = parse_f64(trim(line.substr(9))).value_or(0);
      }
      return true;
    }
    if (starts_with(line, "Postamble:")) return false;
    switch (line.front()) {
      case '{': on_page = parse_u32(line.substr(1)).value_or(0) == page; break;
      case '}': on_page = false; break;
      case '$': case '(': case '[': case 'g': case 'h': case 'k': case 'v': case 'x':
        if (on_page) {
          if (auto node = parse_synctex_node(line.substr(1), k, x_offset, y_offset)) {
            const double dx = node->x - x, dy = node->y - y;
            const double distance = dx * dx + dy * dy;
            if (!best) best = node;
            if (distance < best_distance) {
              best = node;
              best_distance = distance;
            }
          }
        }
        break;
      case 'I':
        // Files opened while typesetting (\include, \input) are declared here.
        if (starts_with(line, "Input:")) record_input(line.substr(6));
        break;
      default: break;
    }
    return true;
  });

  if (!best) return std::nullopt;
  auto it = inputs.find(best->tag);
  if (it == inputs.end()) return std::nullopt;
  return SynctexAnswer{std::string(it->second), best->line, 0};
}

Result<std::string> gunzip_text(std::string_view compressed, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return fail("cannot initialise the gzip decoder");
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};

  std::string out;
  if (compressed.size() >= 4) {
    // The trailer's size (modulo 4 GiB) is a good first guess, within what
    // deflate can expand to (about 1032:1) so a forged trailer costs nothing.
    std::uint32_t size_hint;
    std::memcpy(&size_hint, compressed.data() + compressed.size() - 4, 4);
    out.reserve(std::min({std::size_t(size_hint), limit, compressed.size() * 1032 + 64}));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  std::size_t remaining_in = compressed.size();
  std::size_t filled = 0;
  for (;;) {
    if (stream.avail_in == 0 && remaining_in > 0) {
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(remaining_in, 1u << 30));
      remaining_in -= stream.avail_in;
    }
    if (filled == out.size()) {
      if (out.size() >= limit + 1) return fail(std::string(kSynctexTooLarge));
      const std::size_t grow = std::max<std::size_t>(out.size(), 1 << 16);
      out.resize(std::min(out.size() + grow, limit + 1));
    }
    const std::size_t room = std::min<std::size_t>(out.size() - filled, 1u << 30);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    filled += room - stream.avail_out;
    if (filled > limit) return fail(std::string(kSynctexTooLarge));
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining_in == 0)
      return fail("unexpected end of file");
    if (status != Z_OK && status != Z_BUF_ERROR)
      return fail(stream.msg ? std::string(stream.msg) : "corrupt deflate stream");
  }
  out.resize(filled);
  if (!is_valid_utf8(out)) return fail(std::string(kNotUtf8));
  return out;
}

}  // namespace lumora::latex
