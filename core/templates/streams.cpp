/*
 * Each class here keeps what it knows between updates, so the places where a file is cut into
 * chunks do not change the result. The hash gathers bytes and lengths until hex ends it. The two
 * checks step through single bytes and are asked through their getters; a UTF-8 verdict counts
 * only after the last chunk, since a character may still be open before that.
 */
#include "core/templates/streams.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lumora::templates {

struct Sha1Stream::Context {
  EVP_MD_CTX* md = nullptr;
};

Sha1Stream::Sha1Stream() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 is not available");
}

Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(context_->md); }

void Sha1Stream::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

void Sha1Stream::update_length(std::uint64_t length) {
  char bytes[8];
  // Shifting gives the same bytes on every machine: 258 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  update(std::string_view(bytes, sizeof bytes));
}

std::string Sha1Stream::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0F]);
  }
  return text;
}

void Utf8Check::update(std::string_view bytes) {
  for (const char c : bytes) {
    if (failed_) return;
    const auto b = static_cast<unsigned char>(c);
    if (need_ > 0) {
      // The bounds hold for one byte: a lead byte may narrow them, and they return to 80..BF after
      // it. So E0 80 fails, as 80 is below A0, while E2 82 AC takes need_ from 2 to 0.
      if (b < lower_ || b > upper_) {
        failed_ = true;
        return;
      }
      --need_;
      lower_ = 0x80;
      upper_ = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b == 0xE0) {
      need_ = 2;
      lower_ = 0xA0;  // no overlong forms
    } else if (b == 0xED) {
      need_ = 2;
      upper_ = 0x9F;  // no surrogates
    } else if (b >= 0xE1 && b <= 0xEF) {
      need_ = 2;
    } else if (b == 0xF0) {
      need_ = 3;
      lower_ = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need_ = 3;
    } else if (b == 0xF4) {
      need_ = 3;
      upper_ = 0x8F;  // nothing above U+10FFFF
    } else {
      failed_ = true;
    }
  }
}

void DocumentclassScan::update(std::string_view bytes) {
  static constexpr std::string_view kWord = "\\documentclass";
  for (const char c : bytes) {
    // Stopping here also keeps matched_, by then 14, from indexing past the end of the word.
    if (found_) return;
    if (c == '\n') {
      comment_ = false;
      matched_ = 0;
      continue;
    }
    if (comment_) continue;
    if (c == '%') {
      comment_ = true;
      continue;
    }
    // The backslash stands only at the start of the word, so a mismatch
    // restarts at the beginning (or just after it, on a backslash).
    if (c == kWord[matched_]) {
      if (++matched_ == kWord.size()) found_ = true;
    } else {
      matched_ = c == '\\' ? 1 : 0;
    }
  }
}

}  // namespace lumora::templates
