// The indexes of the SyncTeX files searched last. Every search still reads
// the file from disk; only when its bytes are exactly those of the last read
// is the index built from them reused, so a jump costs a read compared piece
// by piece instead of decoding and parsing the whole document's data again. A search
// that arrives while the same bytes are being indexed (the warm-up after a
// compile) waits for that index instead of building its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <list>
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

 private:
  struct Outcome {
    Result<Index> index = Index();
    Failure failure = Failure::none;
  };
  struct Entry {
    std::filesystem::path path;
    bool compressed = false;
    std::shared_ptr<const std::string> bytes;  // the file as read
    std::shared_future<Outcome> outcome;
    std::uint64_t id = 0;
  };

  static Outcome build(const std::string& bytes, bool compressed);

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::uint64_t next_id_ = 0;
};

}  // namespace lumora::latex
