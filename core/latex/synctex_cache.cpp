#include "core/latex/synctex_cache.h"

#include <exception>

#include "core/base/json.h"
#include "core/latex/file_io.h"
#include "core/latex/synctex_parser.h"

namespace lumora::latex {

SynctexCache::Outcome SynctexCache::build(const std::string& bytes, bool compressed) {
  if (compressed) {
    auto index = index_synctex_gz(bytes);
    if (!index.ok()) return Outcome{fail(index.error()), Failure::decode};
    return Outcome{std::move(index).value(), Failure::none};
  }
  if (!is_valid_utf8(bytes)) return Outcome{fail(std::string(kNotUtf8)), Failure::read};
  return Outcome{index_synctex(bytes), Failure::none};
}

Result<SynctexCache::Index> SynctexCache::load(const std::filesystem::path& path, bool compressed, Failure* failure) {
  if (failure) *failure = Failure::none;
  auto finish = [&](const std::shared_future<Outcome>& outcome) -> Result<Index> {
    const Outcome& result = outcome.get();
    if (failure) *failure = result.failure;
    return result.index;
  };

  // The file as it was when an index was built or started from it.
  std::shared_ptr<const std::string> known;
  std::shared_future<Outcome> known_outcome;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path && it->compressed == compressed) {
        entries_.splice(entries_.begin(), entries_, it);
        known = it->bytes;
        known_outcome = it->outcome;
        break;
      }
    }
  }
  if (known && file_holds(path, *known)) return finish(known_outcome);

  auto read = read_whole_file(path);
  if (!read.ok()) {
    if (failure) *failure = Failure::read;
    return fail(read.error());
  }
  auto bytes = std::make_shared<const std::string>(std::move(read).value());

  std::promise<Outcome> promise;
  std::shared_future<Outcome> outcome;
  bool mine = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Another search may have started on the same bytes meanwhile.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path && it->compressed == compressed && *it->bytes == *bytes) {
        entries_.splice(entries_.begin(), entries_, it);
        outcome = it->outcome;
        break;
      }
    }
    if (!outcome.valid()) {
      mine = true;
      outcome = promise.get_future().share();
      entries_.remove_if([&](const Entry& entry) { return entry.path == path; });
      id = ++next_id_;
      entries_.push_front(Entry{path, compressed, bytes, outcome, id});
      while (entries_.size() > kEntries) entries_.pop_back();
    }
  }

  if (mine) {
    auto forget = [&] {
      std::lock_guard lock(mutex_);
      entries_.remove_if([&](const Entry& entry) { return entry.id == id; });
    };
    try {
      Outcome built = build(*bytes, compressed);
      const bool keep = built.index.ok() && synctex_index_bytes(**built.index) + bytes->size() <= kMaxKeptBytes;
      promise.set_value(std::move(built));
      if (!keep) forget();
    } catch (...) {
      // Waiters get the failure too, and the next search tries again.
      promise.set_exception(std::current_exception());
      forget();
      throw;
    }
  }
  return finish(outcome);
}

bool SynctexCache::holds(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_)
    if (entry.path == path) return true;
  return false;
}

void SynctexCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace lumora::latex
