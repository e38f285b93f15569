// A build's SyncTeX text parsed once into an index: the boxes of every
// source file by line for the forward search, the records and horizontal
// boxes of every page for the inverse search. A large manual's 36 MB of
// SyncTeX text then answers each jump in microseconds instead of a full scan;
// the answers are those the scans of synctex_parser give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/latex/synctex_parser.h"

namespace lumora::latex {

struct SynctexIndex;

// What the index covers; a scan for one page of the inverse search is an
// index of that page alone.
struct SynctexIndexScope {
  bool forward = true;
  std::optional<std::uint32_t> only_page;
};

std::shared_ptr<const SynctexIndex> index_synctex(std::string_view text, SynctexIndexScope scope = {});

// Decodes gzip data and indexes it as it streams, without holding the whole
// text; fails with the texts of gunzip_text.
Result<std::shared_ptr<const SynctexIndex>> index_synctex_gz(std::string_view compressed,
                                                            std::size_t limit = kMaxSynctexBytes);

// An index built from text handed over as it is decoded, in pieces that end
// at a line feed (the last where the text ends): the same index that
// index_synctex builds from the whole text.
class SynctexIndexer {
 public:
  // `expected_bytes`, when known, sizes the tables at once.
  explicit SynctexIndexer(std::size_t expected_bytes = 0);
  ~SynctexIndexer();
  SynctexIndexer(const SynctexIndexer&) = delete;
  SynctexIndexer& operator=(const SynctexIndexer&) = delete;

  void feed(std::string_view lines);
  // Once, after the last piece.
  std::shared_ptr<const SynctexIndex> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Approximate memory held by the index.
std::size_t synctex_index_bytes(const SynctexIndex& index);

// The forward candidates of `file` (relative to `base`, as forward_synctex
// names files) on lines [first_line, last_line]: those of forward_candidates,
// in the same order, with the same holders told apart.
std::vector<ForwardCandidate> synctex_index_candidates(const SynctexIndex& index, const std::filesystem::path& base,
                                                       std::string_view file, std::uint32_t first_line,
                                                       std::uint32_t last_line);

// The inverse search on the index: see parse_synctex_data.
std::optional<SynctexAnswer> synctex_index_edit(const SynctexIndex& index, std::uint32_t page, double x, double y);

}  // namespace lumora::latex
