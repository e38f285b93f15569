/*
 * Checks how a request for a bundled web asset becomes a response: the path is normalised, looked
 * up in a table of Brotli streams, perhaps narrowed by a Range header, decompressed, and sent with
 * a type and a security policy. Most rules are tables of parameterised cases, where a new rule is
 * one more row. Lookup and decompression run over a small table that is compressed at run time and
 * shared for the life of the process. The table's paths begin with a slash while normalised paths
 * do not, so the lookup tests also cover the step between the two forms.
 */
#include "desktop/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/brotli.h"

namespace lumora::desktop {
namespace {

struct NormalizeCase {
  std::string request;
  std::string expected;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, MapsRequestPathToTablePath) {
  EXPECT_EQ(normalize_request_path(GetParam().request), GetParam().expected);
}

// Percent escapes are decoded to bytes, and a byte that is not valid UTF-8, such as FF, becomes
// the replacement character EF BF BD. Broken escapes ("%zz", a final "%") stay as they are. One
// leading slash is removed, so "//double" keeps its second. The expected literal is split before
// "byte" because its 'b' would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeTest,
    ::testing::Values(NormalizeCase{"", "index.html"}, NormalizeCase{"/", "index.html"},
                      NormalizeCase{"/index.html", "index.html"}, NormalizeCase{"/index.html/", "index.html"},
                      NormalizeCase{"/assets/App-x.js", "assets/App-x.js"},
                      NormalizeCase{"/examples/my%20paper/main.pdf", "examples/my paper/main.pdf"},
                      NormalizeCase{"/caf%C3%A9", "caf\xC3\xA9"},
                      NormalizeCase{"/bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
                      NormalizeCase{"/odd%zzescape", "odd%zzescape"}, NormalizeCase{"/trailing%", "trailing%"},
                      NormalizeCase{"//double", "/double"}));

// A table over real Brotli streams, as the generator writes it.
class FakeTable {
 public:
  explicit FakeTable(std::vector<std::pair<std::string, std::string>> files) {
    // Sorted by path first, so the entries come out in path order whatever order the caller lists
    // the files in.
    std::sort(files.begin(), files.end());
    for (const auto& [path, content] : files) {
      paths_.push_back(path);
      streams_.push_back(brotli_compress(content, 5));
      sizes_.push_back(content.size());
    }
    // A second loop, because the entries point into the strings. While streams_ still grows, its
    // strings can be moved, and a short string keeps its bytes inside itself, so pointers taken
    // earlier would dangle.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back(AssetEntry{paths_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                    streams_[i].size(), sizes_[i]});
    }
  }
  AssetTable table() const { return AssetTable{entries_}; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> streams_;
  std::vector<std::size_t> sizes_;
  std::vector<AssetEntry> entries_;
};

// A function-local static is built once, on first use, and stays alive, so entries found in it
// remain valid for the rest of a test.
const FakeTable& page() {
  static const FakeTable table({{"/index.html", "<!doctype html>start"},
                                {"/assets/App-x.js", "export const app = 1;"},
                                {"/docs.html", "docs page"},
                                {"/guide/index.html", "guide page"},
                                {"/examples/blank/main.pdf", "%PDF-1.5"}});
  return table;
}

struct ResolveCase {
  std::string request;
  std::string expected;  // the served table path, or "" for not found
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, ServesFileFallbackOrNotFound) {
  // Goes through the same two steps as a request, normalising and then resolving, so the rows can
  // be written as request paths.
  const AssetEntry* entry = resolve_asset(page().table(), normalize_request_path(GetParam().request));
  if (GetParam().expected.empty()) {
    EXPECT_EQ(entry, nullptr) << GetParam().request;
  } else {
    ASSERT_NE(entry, nullptr) << GetParam().request;
    EXPECT_EQ(entry->path, GetParam().expected);
  }
}

// An exact file wins, then the path with ".html", then its index.html, and a route that matches
// nothing gets the start page. That last step does not apply to a name with an extension or to a
// path under /assets/, so "/assets/chunk" is not found although it has no extension.
INSTANTIATE_TEST_SUITE_P(
    Rules, ResolveTest,
    ::testing::Values(ResolveCase{"/", "/index.html"}, ResolveCase{"", "/index.html"},
                      ResolveCase{"/index.html/", "/index.html"}, ResolveCase{"/assets/App-x.js", "/assets/App-x.js"},
                      ResolveCase{"/docs", "/docs.html"}, ResolveCase{"/guide", "/guide/index.html"},
                      ResolveCase{"/guide/", "/guide/index.html"}, ResolveCase{"/some/route", "/index.html"},
                      // Missing files asked for by name are not found, never the start page.
                      ResolveCase{"/assets/missing.js", ""}, ResolveCase{"/assets/chunk", ""},
                      ResolveCase{"/missing.css", ""}, ResolveCase{"/examples/none/main.pdf", ""},
                      ResolveCase{"/../index.html", ""}));

struct RangeCase {
  const char* header;  // null: no Range header
  std::size_t size;
  RangeAsk ask;
  std::size_t first = 0;
  std::size_t last = 0;
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, OnePartOrWholeOrNone) {
  const RangeCase& c = GetParam();
  const RangeAnswer answer =
      requested_range(c.header ? std::optional<std::string_view>(c.header) : std::nullopt, c.size);
  EXPECT_EQ(answer.ask, c.ask) << (c.header ? c.header : "(none)");
  // first and last carry meaning for a part alone; the other rows leave them at zero, and they are
  // not compared.
  if (c.ask == RangeAsk::part) {
    EXPECT_EQ(answer.first, c.first) << c.header;
    EXPECT_EQ(answer.last, c.last) << c.header;
  }
}

// Both ends are inclusive, so 100 bytes end at 99. "bytes=-10" asks for the last ten: 100 - 10 =
// 90, giving 90 to 99, and a suffix longer than the file starts at 0. A start at or past the end
// cannot be satisfied, which is also why "0-" fails on an empty file. A reversed range or a number
// too large for 64 bits counts as malformed and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Headers, RangeTest,
    ::testing::Values(RangeCase{nullptr, 100, RangeAsk::whole}, RangeCase{"bytes=0-9", 100, RangeAsk::part, 0, 9},
                      RangeCase{"bytes=90-", 100, RangeAsk::part, 90, 99},
                      // A last byte past the end is cut to the end.
                      RangeCase{"bytes=50-1000", 100, RangeAsk::part, 50, 99},
                      RangeCase{"bytes=-10", 100, RangeAsk::part, 90, 99},
                      RangeCase{"bytes=-1000", 100, RangeAsk::part, 0, 99},
                      RangeCase{"bytes=100-", 100, RangeAsk::unsatisfiable},
                      RangeCase{"bytes=-0", 100, RangeAsk::unsatisfiable},
                      RangeCase{"bytes=0-", 0, RangeAsk::unsatisfiable},
                      // What a server may ignore: served whole.
                      RangeCase{"bytes=0-9,20-29", 100, RangeAsk::whole}, RangeCase{"items=0-9", 100, RangeAsk::whole},
                      RangeCase{"bytes=9-0", 100, RangeAsk::whole}, RangeCase{"bytes=a-9", 100, RangeAsk::whole},
                      RangeCase{"bytes= 0-9", 100, RangeAsk::whole}, RangeCase{"bytes=-", 100, RangeAsk::whole},
                      RangeCase{"bytes=99999999999999999999-", 100, RangeAsk::whole}));

TEST(AssetBytes, DecompressesEntry) {
  const AssetEntry* entry = find_asset(page().table(), "/assets/App-x.js");
  ASSERT_NE(entry, nullptr);
  Result<std::string> bytes = asset_bytes(*entry);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes.value(), "export const app = 1;");
}

TEST(AssetBytes, WrongDeclaredSizeIsCorrupt) {
  const std::string stream = brotli_compress("twelve bytes", 5);
  // The text is 12 bytes long and the entry declares 11. The stream itself is valid, so the error
  // comes from the size check alone.
  const AssetEntry entry{"/x.txt", reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), 11};
  Result<std::string> bytes = asset_bytes(entry);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), kBrotliCorrupt);
}

struct MimeCase {
  std::string path;
  std::string type;
};

class MimeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTest, TypeByExtension) { EXPECT_EQ(mime_type_for(GetParam().path), GetParam().type); }

// The extension is matched without regard to case (".SVG"). A name without one, or one whose only
// dot is its first character, such as ".hidden", falls back to the general binary type.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeTest,
    ::testing::Values(MimeCase{"index.html", "text/html; charset=utf-8"},
                      MimeCase{"/assets/App.js", "text/javascript; charset=utf-8"},
                      MimeCase{"/assets/worker.mjs", "text/javascript; charset=utf-8"},
                      MimeCase{"/assets/index.css", "text/css; charset=utf-8"},
                      MimeCase{"/assets/mupdf-wasm.wasm", "application/wasm"},
                      MimeCase{"/examples/blank/main.pdf", "application/pdf"}, MimeCase{"/icon-192.png", "image/png"},
                      MimeCase{"/favicon.ico", "image/x-icon"}, MimeCase{"/assets/Geist.woff2", "font/woff2"},
                      MimeCase{"/logo.SVG", "image/svg+xml"}, MimeCase{"/data.json", "application/json"},
                      MimeCase{"/examples/paper/references.bib", "text/plain; charset=utf-8"},
                      MimeCase{"/assets/blob", "application/octet-stream"},
                      MimeCase{"/.hidden", "application/octet-stream"}));

// Returns the first exact match, case included. A missing header and an empty one both give an
// empty string, which the policy test below relies on.
std::string header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(ResponseHeaders, PolicyOnlyOnHtml) {
  const auto html = response_headers("index.html");
  EXPECT_EQ(header(html, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(html, "Content-Security-Policy"), kContentSecurityPolicy);
  // None of these is an HTML page, so each must have a type but no policy header.
  for (const char* path : {"/assets/App.js", "/assets/mupdf.wasm", "/assets/index.css", "/main.pdf"}) {
    const auto headers = response_headers(path);
    EXPECT_FALSE(header(headers, "Content-Type").empty()) << path;
    EXPECT_TRUE(header(headers, "Content-Security-Policy").empty()) << path;
  }
  EXPECT_EQ(header(response_headers("/assets/mupdf.wasm"), "Content-Type"), "application/wasm");
}

TEST(ContentSecurityPolicy, AllowsWasmButNotEvalNorOutsideHosts) {
  const std::string policy(kContentSecurityPolicy);
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
  // The opening quote matters: "'wasm-unsafe-eval'" contains "unsafe-eval'" but not with a quote
  // right before it, so the permitted source does not trip this check.
  EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
  // The bare prefix covers both http and https sources, so naming an outside host by its URL would
  // fail here.
  EXPECT_EQ(policy.find("http"), std::string::npos);
  // Checks just that each directive is present, since one left out would fall back to default-src
  // or to no limit of its own. Its value is not compared.
  for (const char* directive : {"default-src", "script-src", "style-src", "font-src", "connect-src", "img-src",
                                "worker-src", "frame-src", "object-src"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  }
}

}  // namespace
}  // namespace lumora::desktop
