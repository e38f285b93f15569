/*
 * Reads single pieces of SyncTeX text, namely records, input entries and the numbers in them, and
 * turns input paths into names below a base folder. A record first goes through a one-pass reader
 * of plain integers; when that declines, a general reader splits the fields and hands each to the
 * strict number readers. Both must agree wherever the first succeeds, or an answer would depend on
 * how a number was written. Failure is an empty optional throughout. Only the resolver keeps
 * state: the base folder, canonicalised once at construction and compared with every path asked
 * for.
 */
#include "core/latex/synctex_records.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/base/json.h"

namespace lumora::latex::records {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> real_path(const fs::path& path) {
  // With a null buffer realpath allocates the result, so it is copied into the path and then freed
  // here. It fails when a component of the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // The end test comes first because a path shorter than the root runs out before it. Whole
    // components are compared, so "/a/bc" does not lie within "/a/b".
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value stays far from wrapping however long the text
    // is.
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
  // A digit must follow the one sign taken above, which rejects "+-5" and a lone "-".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 fits only as a negative number, and negating it as a
    // signed value would overflow, so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return std::int64_t(magnitude);
}

std::optional<double> parse_f64(std::string_view text) {
  // from_chars accepts no leading "+", so it is dropped here, but not before a second sign: "+-1"
  // has to fail.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  // A parenthesis occurs only in the "nan(...)" form, which from_chars would accept.
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like other float readers.
    const bool negative = text.front() == '-';
    // from_chars reports overflow and underflow with the same error and leaves the value
    // untouched, so the exponent's sign decides: "1e-400" gives 0 and "-1e400" gives negative
    // infinity.
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

namespace {

// Up to `most` decimal digits at `p`, advancing it; false when there are
// none or more. Within the limits the value is exact.
inline bool read_digits(const char*& p, const char* end, int most, std::uint64_t& value) {
  const char* const start = p;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Reached only when a further digit follows the permitted number, so a longer number is
    // refused rather than cut short.
    if (p - start == most) return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  return p != start;
}

inline bool read_signed(const char*& p, const char* end, int most, bool& negative, std::uint64_t& magnitude) {
  negative = p < end && *p == '-';
  if (negative) ++p;
  return read_digits(p, end, most, magnitude);
}

// The form TeX writes, "tag,line[,column]:X,Y[:W,H,D[:...]]" with plain
// integers, read in one pass. Anything else, and numbers too long to be
// exact here, is left to the general reader (nothing), which gives the same
// answer for this form.
std::optional<RawRecord> read_plain_record(std::string_view record, bool want_dimensions) {
  const char* p = record.data();
  const char* const end = p + record.size();
  std::uint64_t tag = 0, line = 0, magnitude = 0;
  bool negative = false;
  // Nine digits stay below 2^32, so the casts to 32 bits further down lose nothing.
  if (!read_digits(p, end, 9, tag) || p == end || *p != ',') return std::nullopt;
  ++p;
  if (!read_digits(p, end, 9, line) || p == end) return std::nullopt;
  if (*p == ',') {  // the column, never read
    p = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    if (!p) return std::nullopt;
  }
  if (*p++ != ':') return std::nullopt;
  RawRecord out{static_cast<std::uint32_t>(tag), static_cast<std::uint32_t>(line)};
  // Eighteen digits fit a signed 64-bit integer with either sign.
  if (!read_signed(p, end, 18, negative, magnitude) || p == end || *p != ',') return std::nullopt;
  out.x = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  ++p;
  if (!read_signed(p, end, 18, negative, magnitude)) return std::nullopt;
  out.y = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  // A record that ends after its position is still a valid one, with has_dimensions left false.
  // When dimensions are not wanted, whatever follows the next ':' goes unread.
  if (p == end || !want_dimensions) return p == end || *p == ':' ? std::optional(out) : std::nullopt;
  if (*p++ != ':') return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (p == end || *p++ != ',')) return std::nullopt;
    // Fifteen digits stay below 2^53, so the conversion to double is exact and equals what
    // parse_f64 would give.
    if (!read_signed(p, end, 15, negative, magnitude)) return std::nullopt;
    const double value = static_cast<double>(magnitude);
    out.dimensions[i] = negative ? -value : value;
  }
  // A fourth value or a fraction such as "1.5" stops here, and the general reader decides.
  if (p != end && *p != ':') return std::nullopt;
  out.has_dimensions = true;
  return out;
}

}  // namespace

std::optional<RawRecord> read_record(std::string_view record, bool want_dimensions) {
  if (auto plain = read_plain_record(record, want_dimensions)) return plain;
  // Up to four ':'-separated fields: tag,line[,column] : X,Y : W,H,D : rest.
  std::string_view fields[4];
  int count = 0;
  std::size_t start = 0;
  while (count < 3) {
    const auto colon = record.find(':', start);
    if (colon == std::string_view::npos) break;
    fields[count++] = record.substr(start, colon - start);
    start = colon + 1;
  }
  // The remainder is the last field, later colons included; without any colon it is the only one
  // and the record is refused.
  fields[count++] = record.substr(start);
  if (count < 2) return std::nullopt;

  const std::string_view head = fields[0];
  const auto comma = head.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view line_text = head.substr(comma + 1);
  line_text = line_text.substr(0, line_text.find(','));
  auto tag = parse_u32(head.substr(0, comma));
  auto line = parse_u32(line_text);
  if (!tag || !line) return std::nullopt;
  // X,Y: exactly two parts, the second taking any further comma.
  const std::string_view position = fields[1];
  const auto split = position.find(',');
  if (split == std::string_view::npos) return std::nullopt;
  auto x = parse_i64(position.substr(0, split));
  // A further comma makes this part unreadable: "1,2,3" leaves "2,3" for y, and the whole record
  // is refused.
  auto y = parse_i64(position.substr(split + 1));
  if (!x || !y) return std::nullopt;

  RawRecord out{*tag, *line, *x, *y};
  if (want_dimensions && count >= 3) {
    std::string_view rest = fields[2];
    int found = 0;
    bool too_many = false;
    for (;;) {
      const auto next = rest.find(',');
      // Unreadable parts are skipped without being counted, so "1,x,2,3" yields the dimensions 1,
      // 2 and 3, while "1,2,3,4" has too many and yields none.
      if (auto value = parse_f64(rest.substr(0, next))) {
        if (found == 3) {
          too_many = true;
          break;
        }
        out.dimensions[found++] = *value;
      }
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
    out.has_dimensions = !too_many && found == 3;
  }
  return out;
}

std::optional<InputLine> read_input_line(std::string_view rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto tag = parse_u32(rest.substr(0, colon));
  if (!tag) return std::nullopt;
  // Split at the first ':' only, so the path may contain others. It is a view into the caller's
  // text and must not outlive it.
  return InputLine{*tag, rest.substr(colon + 1)};
}

// If the base cannot be resolved at this moment, name() returns nothing for every path from then
// on.
InputResolver::InputResolver(const fs::path& base) : base_(base), canonical_base_(real_path(base)) {}

std::optional<std::string> InputResolver::name(std::string_view path_text) const {
  if (!canonical_base_) return std::nullopt;
  fs::path path{std::string(path_text)};
  if (path.is_relative()) path = base_ / path;
  auto canonical = real_path(path);
  // Both sides are canonical, so ".." and symbolic links are already followed, and a link below
  // the base that leads outside it is refused.
  if (!canonical || !lies_within(*canonical, *canonical_base_)) return std::nullopt;
  fs::path relative;
  auto it = canonical->begin();
  // Skips as many components as the base has, which the test above showed to be shared. With base
  // "/w/doc", the path "./ch/a.tex" becomes "/w/doc/ch/a.tex" and then "ch/a.tex"; the base itself
  // gives an empty name.
  for (auto r = canonical_base_->begin(); r != canonical_base_->end(); ++r) ++it;
  for (; it != canonical->end(); ++it) relative /= *it;
  std::string name = utf8_lossy(relative.native());
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

}  // namespace lumora::latex::records
