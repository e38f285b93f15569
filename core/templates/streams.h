// Incremental readers for files that are streamed in chunks: the SHA-1 of a
// template, a strict UTF-8 check, and the search for a "\documentclass" line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumora::templates {

class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;

  void update(std::string_view bytes);
  // A length as an unsigned 64-bit little-endian number.
  void update_length(std::uint64_t length);
  // 40 lower-case hexadecimal digits; the stream is spent afterwards.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF),
// across chunk boundaries.
class Utf8Check {
 public:
  void update(std::string_view bytes);
  bool valid() const { return !failed_ && need_ == 0; }

 private:
  bool failed_ = false;
  int need_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

// Whether some line (lines end at a line feed), cut at its first "%",
// contains "\documentclass".
class DocumentclassScan {
 public:
  void update(std::string_view bytes);
  bool found() const { return found_; }

 private:
  bool found_ = false;
  bool comment_ = false;
  std::size_t matched_ = 0;
};

}  // namespace lumora::templates
