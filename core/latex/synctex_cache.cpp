#include "core/latex/synctex_cache.h"

#include "core/base/json.h"
#include "core/latex/file_io.h"
#include "core/latex/synctex_parser.h"

namespace lumora::latex {

Result<std::shared_ptr<const std::string>> SynctexCache::load(const std::filesystem::path& path, bool compressed,
                                                              Failure* failure) {
  auto failed = [&](Failure stage, std::string text) -> Result<std::shared_ptr<const std::string>> {
    if (failure) *failure = stage;
    return fail(std::move(text));
  };
  if (failure) *failure = Failure::none;

  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return failed(Failure::read, bytes.error());
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path && it->compressed == compressed && it->bytes == *bytes) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().text;
      }
    }
  }

  std::shared_ptr<const std::string> text;
  if (compressed) {
    auto decoded = gunzip_text(*bytes);
    if (!decoded.ok()) return failed(Failure::decode, decoded.error());
    text = std::make_shared<const std::string>(std::move(decoded).value());
  } else {
    if (!is_valid_utf8(*bytes)) return failed(Failure::read, std::string(kNotUtf8));
    text = std::make_shared<const std::string>(*bytes);
  }
  if (text->size() + bytes->size() <= kMaxKeptBytes) {
    std::lock_guard lock(mutex_);
    entries_.remove_if([&](const Entry& entry) { return entry.path == path; });
    entries_.push_front(Entry{path, compressed, std::move(bytes).value(), text});
    while (entries_.size() > kEntries) entries_.pop_back();
  }
  return text;
}

void SynctexCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace lumora::latex
