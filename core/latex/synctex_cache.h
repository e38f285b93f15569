// Memoised decompression of the SyncTeX files searched last. Every search
// still reads the file from disk; only when its bytes are exactly those of
// the last read is the text decoded then reused, so a click costs a read and
// a compare instead of inflating the whole document's data again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"

namespace lumora::latex {

class SynctexCache {
 public:
  static constexpr std::size_t kEntries = 2;
  // Larger texts are decoded for the one request and not kept.
  static constexpr std::size_t kMaxKeptBytes = std::size_t(128) << 20;

  enum class Failure { none, read, decode };

  // The text of `path`, gunzipped when `compressed`. On failure `failure`
  // tells whether reading or decoding failed (invalid UTF-8 in a plain file
  // counts as reading).
  Result<std::shared_ptr<const std::string>> load(const std::filesystem::path& path, bool compressed,
                                                  Failure* failure = nullptr);
  void clear();

 private:
  struct Entry {
    std::filesystem::path path;
    bool compressed = false;
    std::string bytes;  // the file as read
    std::shared_ptr<const std::string> text;
  };

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace lumora::latex
