/*
 * Turns a request path into an embedded file, its headers and the byte range to send. The path
 * goes through normalize_request_path first, because resolve_asset puts a leading "/" back on
 * before it searches the sorted table. asset_bytes then decompresses the entry, while
 * mime_type_for and requested_range work from the path and the length alone. No state is kept
 * between calls, and the returned entry pointers point into the caller's table.
 */
#include "desktop/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base/json.h"
#include "desktop/brotli.h"

namespace lumora::desktop {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Percent-decoded bytes, with every byte run that is not UTF-8 replaced.
std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        raw.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return utf8_lossy(raw);
}

// Cutting at the last "/" first keeps a dot in a folder name from counting, so "v1.2/readme" has
// no extension. A leading dot (".hidden") or a final one ("a.") gives empty too. Only ASCII
// letters are lowered, whatever the locale.
std::string lower_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext;
}

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Searched from the top with a lower-cased extension, so an entry written with capitals would
// never match.
constexpr std::array kMimeTable{
    MimeEntry{"html", "text/html; charset=utf-8"},
    MimeEntry{"htm", "text/html; charset=utf-8"},
    MimeEntry{"js", "text/javascript; charset=utf-8"},
    MimeEntry{"mjs", "text/javascript; charset=utf-8"},
    MimeEntry{"css", "text/css; charset=utf-8"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},
    MimeEntry{"wasm", "application/wasm"},
    MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"webp", "image/webp"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff", "font/woff"},
    MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},
    MimeEntry{"txt", "text/plain; charset=utf-8"},
    MimeEntry{"tex", "text/plain; charset=utf-8"},
    MimeEntry{"bib", "text/plain; charset=utf-8"},
};

bool has_extension(std::string_view path) { return !lower_extension(path).empty(); }

}  // namespace

std::string normalize_request_path(std::string_view request_path) {
  std::string_view path = request_path;
  // The trailing "/" goes before decoding and the leading one after it, so an escaped "%2F" at the
  // end survives. "/docs/" becomes "docs", and "/" becomes the start page.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) return std::string(kStartPage);
  return decoded;
}

// Binary search, which needs the entries in byte order of path; an unsorted table would miss files
// that exist. The key must carry its leading "/".
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                   [](const AssetEntry& entry, std::string_view k) { return entry.path < k; });
  // lower_bound stops at the first entry not below the key, which may be a different path or the
  // end.
  if (it == table.entries.end() || it->path != key) return nullptr;
  return &*it;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view normalized_path) {
  const std::string path(normalized_path);
  if (const AssetEntry* entry = find_asset(table, "/" + path)) return entry;
  if (path.starts_with("assets/") || has_extension(path)) return nullptr;
  // For "about" the order is "/about", "/about.html", "/about/index.html", then "/index.html". The
  // result is null only if the start page is absent too.
  for (const std::string& candidate : {"/" + path + ".html", "/" + path + "/index.html"}) {
    if (const AssetEntry* entry = find_asset(table, candidate)) return entry;
  }
  return find_asset(table, "/" + std::string(kStartPage));
}

std::string_view mime_type_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  for (const MimeEntry& entry : kMimeTable) {
    if (entry.extension == ext) return entry.type;
  }
  return "application/octet-stream";
}

std::vector<std::pair<std::string, std::string>> response_headers(std::string_view path) {
  const std::string_view type = mime_type_for(path);
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(type)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  if (type.starts_with("text/html")) headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  return headers;
}

Result<std::string> asset_bytes(const AssetEntry& entry) {
  // Passing the recorded size makes a stream of any other length an error instead of a short or
  // long body.
  return brotli_decompress(std::string_view(reinterpret_cast<const char*>(entry.data), entry.size),
                           entry.original_size);
}

namespace {

std::optional<std::size_t> decimal(std::string_view text) {
  // Eighteen digits at most keep the sum below 10^18, so a 64-bit value cannot wrap. Signs and
  // spaces are rejected as well.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

RangeAnswer requested_range(std::optional<std::string_view> header, std::size_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header || !header->starts_with(kUnit)) return {};
  const std::string_view spec = header->substr(kUnit.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  if (from.empty()) {
    // The last `length` bytes.
    const std::optional<std::size_t> length = decimal(to);
    if (!length) return {};
    // An empty asset must leave here, or size - 1 below would wrap round.
    if (*length == 0 || size == 0) return {RangeAsk::unsatisfiable};
    // With size 1000, "bytes=-300" gives 700 to 999, and "bytes=-5000" is clamped to 0 to 999.
    return {RangeAsk::part, size - std::min(*length, size), size - 1};
  }
  const std::optional<std::size_t> first = decimal(from);
  // An open end becomes the largest value and is cut to the last byte below: "bytes=500-" of 1000
  // gives 500 to 999.
  const std::optional<std::size_t> last = to.empty() ? std::optional<std::size_t>(SIZE_MAX) : decimal(to);
  if (!first || !last || *last < *first) return {};
  // Tested after the malformed cases, so "bytes=2000-10" gets the whole asset. It also catches
  // size 0 before the subtraction below.
  if (*first >= size) return {RangeAsk::unsatisfiable};
  return {RangeAsk::part, *first, std::min(*last, size - 1)};
}

}  // namespace lumora::desktop
