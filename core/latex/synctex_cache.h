// The indexes of the SyncTeX files searched last. Every search still reads
// the file from disk; only when its bytes are exactly those of the last read
// is the index built from them reused, so a jump costs a read compared piece
// by piece instead of decoding and parsing the whole document's data again. A search
// that arrives while the same bytes are being indexed (the warm-up after a
// compile) waits for that index instead of building its own; so does one
// that arrives while an index built as the engine wrote the file is being
// finished (see synctex_follow), and that index answers only when the file
// still holds the bytes it was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"
#include "core/latex/synctex_index.h"

namespace lumora::latex {

class SynctexCache {
 public:
  static constexpr std::size_t kEntries = 2;
  // Larger indexes serve the requests waiting for them and are not kept.
  static constexpr std::size_t kMaxKeptBytes = std::size_t(512) << 20;

  enum class Failure { none, read, decode };
  using Index = std::shared_ptr<const SynctexIndex>;

  // The index of `path`, gunzipped first when `compressed`. On failure
  // `failure` tells whether reading or decoding failed (invalid UTF-8 in a
  // plain file counts as reading).
  Result<Index> load(const std::filesystem::path& path, bool compressed, Failure* failure = nullptr);
  void clear();
  // Whether an index of `path` is kept, or being built.
  bool holds(const std::filesystem::path& path);

  // An index of the compressed file `path` is being built elsewhere: searches
  // for it wait until the returned ticket is adopted or abandoned.
  std::uint64_t expect(const std::filesystem::path& path);
  // The expected index, built from exactly `bytes`; a search uses it only
  // while the file holds those bytes.
  void adopt(std::uint64_t ticket, std::shared_ptr<const std::string> bytes, Index index);
  // No index comes: the waiting searches read the file themselves.
  void abandon(std::uint64_t ticket);

 private:
  struct Outcome {
    Result<Index> index = Index();
    Failure failure = Failure::none;
  };
  using Bytes = std::shared_ptr<const std::string>;
  struct Entry {
    std::filesystem::path path;
    bool compressed = false;
    // The file as read; null for an abandoned expectation.
    std::shared_future<Bytes> bytes;
    std::shared_future<Outcome> outcome;
    std::uint64_t id = 0;
  };
  struct Expected {
    std::promise<Bytes> bytes;
    std::promise<Outcome> outcome;
  };

  // Puts `entry` first, dropping other entries of its path and the least
  // recently used beyond kEntries. Under the lock.
  void insert(Entry entry);
  // Fulfils and forgets an expectation.
  void settle(std::uint64_t ticket, Bytes bytes, Outcome outcome, bool keep);

  static Outcome build(const std::string& bytes, bool compressed);

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::map<std::uint64_t, Expected> expected_;
  std::uint64_t next_id_ = 0;
};

}  // namespace lumora::latex
