// The front end's files, compiled into the executable as one read-only table of
// Brotli streams, and the rules by which the app scheme serves them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace lumora::desktop {

struct AssetEntry {
  std::string_view path;           // "/index.html": leading "/", "/" separated
  const unsigned char* data;       // one Brotli stream
  std::size_t size;                // compressed bytes
  std::size_t original_size;       // bytes after decompression
};

// Entries sorted by path, byte order; built by the asset generator.
struct AssetTable {
  std::span<const AssetEntry> entries;
};

inline constexpr std::string_view kStartPage = "index.html";

// The page's security policy: attached to HTML answers only. WebAssembly may
// compile ('wasm-unsafe-eval'); script eval stays off; no outside host is named.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "connect-src 'self'; "
    "img-src 'self' data: blob:; "
    "worker-src 'self' blob:; "
    "frame-src 'self' blob:; "
    "object-src 'self' blob:; "
    "base-uri 'self'";

// The request path as a table path without its leading "/": one trailing "/"
// removed, percent-decoded (bad sequences become U+FFFD), one leading "/"
// removed, and empty meaning the start page.
std::string normalize_request_path(std::string_view request_path);

// The value of one hexadecimal digit of a percent escape, or -1.
int hex_value(char c);

const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The entry that answers a normalised path. A path under "assets/" or whose
// last segment has an extension is a file the page asked for by name: when it
// is missing the answer is "not found", never the start page (a missing script
// must fail loudly, not be parsed as HTML). Other paths fall back to
// `path.html`, `path/index.html`, then the start page.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view normalized_path);

// Media type by extension (lower-cased), with charset for text types.
std::string_view mime_type_for(std::string_view path);

// The explicit response headers for an asset path (Content-Type always; the
// security policy only on HTML).
std::vector<std::pair<std::string, std::string>> response_headers(std::string_view path);

Result<std::string> asset_bytes(const AssetEntry& entry);

// The part of an asset a request's Range header asks for. One range of bytes
// ("bytes=first-last", "bytes=first-" or "bytes=-length") is a part; no header,
// another unit, several ranges or a malformed one get the whole asset (a server
// may ignore Range); a range that starts past the end cannot be served.
enum class RangeAsk { whole, part, unsatisfiable };
struct RangeAnswer {
  RangeAsk ask = RangeAsk::whole;
  std::size_t first = 0;  // both inclusive, for a part
  std::size_t last = 0;
};
RangeAnswer requested_range(std::optional<std::string_view> header, std::size_t size);

}  // namespace lumora::desktop
