// Fuzz target for the SyncTeX readers: any text through the forward parser,
// the inverse parser and the record reader, and any bytes through the
// bounded gzip decoder. Input paths are resolved against "/" so that the
// parser's file checks run on paths that exist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/latex/synctex_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace lumora::latex;

  (void)gunzip_text(bytes, std::size_t(1) << 20);

  const std::uint32_t page = size > 0 ? data[0] % 4 : 1;
  (void)forward_synctex(bytes, "/");
  (void)forward_synctex_matching(bytes, "/", "etc/hostname", 1, 3);
  (void)synctex_mentions_file(bytes, "/", "etc/hostname");
  (void)parse_synctex_data(bytes, page, 100.0, 200.0);
  (void)parse_synctex_node(bytes, synctex_factor(1000, 1), 0, 0);
  return 0;
}
