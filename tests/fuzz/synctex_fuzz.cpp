// Fuzz target for the SyncTeX readers: any text through the forward parser,
// the inverse parser, the record reader and the index, and any bytes through
// the bounded gzip decoders. The index must answer as the scans do; a
// difference aborts. Input paths are resolved against "/" so that the
// parser's file checks run on paths that exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace lumora::latex;

  (void)gunzip_text(bytes, std::size_t(1) << 20);
  (void)index_synctex_gz(bytes, std::size_t(1) << 20);

  const std::uint32_t page = size > 0 ? data[0] % 4 : 1;
  (void)forward_synctex(bytes, "/");
  (void)forward_synctex_matching(bytes, "/", "etc/hostname", 1, 3);
  (void)parse_synctex_node(bytes, synctex_factor(1000, 1), 0, 0);

  const auto index = index_synctex(bytes);
  for (std::uint32_t line : {1u, 2u, 7u}) {
    if (forward_box(*index, "/", "/", "etc/hostname", line) != forward_box_by_scan(bytes, "/", "/", "etc/hostname", line))
      std::abort();
  }
  for (auto [x, y] : {std::pair{100.0, 200.0}, std::pair{0.0, 0.0}, std::pair{3.5, 1e6}}) {
    const auto scanned = parse_synctex_data(bytes, page, x, y);
    const auto indexed = synctex_index_edit(*index, page, x, y);
    if (scanned.has_value() != indexed.has_value()) std::abort();
    if (scanned && (scanned->file != indexed->file || scanned->line != indexed->line)) std::abort();
  }
  return 0;
}
