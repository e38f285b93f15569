/*
 * Keeps a bounded list of SyncTeX indexes, most recently used first, and lets concurrent searches
 * share one build. load reuses an entry only while the file still holds the bytes it was built
 * from; otherwise it reads the file and joins or starts a build. A builder outside load announces
 * its index with expect and ends the ticket with adopt or abandon, and until then loads that match
 * the entry wait. mutex_ guards the list, the open tickets and the id counter, and is not held
 * while load reads or indexes.
 */
#include "core/latex/synctex_cache.h"

#include <chrono>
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

namespace {

template <class T>
std::shared_future<T> ready(T value) {
  std::promise<T> promise;
  promise.set_value(std::move(value));
  return promise.get_future().share();
}

// Polls without blocking, so it can be used while mutex_ is held.
template <class T>
bool is_ready(const std::shared_future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// The caller must hold mutex_. A path has one entry at most, whatever its compression. Searches
// already waiting on a dropped entry hold their own copy of its future and still get the result.
void SynctexCache::insert(Entry entry) {
  entries_.remove_if([&](const Entry& e) { return e.path == entry.path; });
  entries_.push_front(std::move(entry));
  while (entries_.size() > kEntries) entries_.pop_back();
}

Result<SynctexCache::Index> SynctexCache::load(const std::filesystem::path& path, bool compressed, Failure* failure) {
  if (failure) *failure = Failure::none;
  auto finish = [&](const std::shared_future<Outcome>& outcome) -> Result<Index> {
    const Outcome& result = outcome.get();
    if (failure) *failure = result.failure;
    return result.index;
  };

  // The file as it was when an index was built or started from it.
  std::shared_future<Bytes> known;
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
  // An expected index is waited for: it comes when its builder has read the
  // file to the end.
  if (known.valid()) {
    // May block, so it runs outside mutex_: settle needs that mutex to deliver the bytes. Null
    // bytes mean the ticket was abandoned, and the file is then read here.
    const Bytes& bytes = known.get();
    if (bytes && file_holds(path, *bytes)) return finish(known_outcome);
  }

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
      // is_ready must come before get(): waiting here for an expected entry would hold the mutex
      // its builder needs to settle it.
      if (it->path == path && it->compressed == compressed && is_ready(it->bytes) && it->bytes.get() &&
          *it->bytes.get() == *bytes) {
        entries_.splice(entries_.begin(), entries_, it);
        outcome = it->outcome;
        break;
      }
    }
    if (!outcome.valid()) {
      mine = true;
      outcome = promise.get_future().share();
      id = ++next_id_;
      // Published before the build starts, with its bytes ready and its outcome pending, so a
      // second search on equal bytes waits instead of building again.
      insert(Entry{path, compressed, ready<Bytes>(bytes), outcome, id});
    }
  }

  if (mine) {
    auto forget = [&] {
      std::lock_guard lock(mutex_);
      // Matched by id and not by path, because a newer entry may have taken this one's place.
      entries_.remove_if([&](const Entry& entry) { return entry.id == id; });
    };
    try {
      Outcome built = build(*bytes, compressed);
      // Worked out before `built` is moved into the promise. An index over the limit still reaches
      // the present callers and is only dropped from the list.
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

// The entry is marked compressed, so only loads of the compressed form wait for it. They wait
// until the ticket is settled.
std::uint64_t SynctexCache::expect(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = ++next_id_;
  Expected& expected = expected_[id];
  insert(Entry{path, true, expected.bytes.get_future().share(), expected.outcome.get_future().share(), id});
  return id;
}

void SynctexCache::settle(std::uint64_t ticket, Bytes bytes, Outcome outcome, bool keep) {
  std::lock_guard lock(mutex_);
  auto found = expected_.find(ticket);
  if (found == expected_.end()) return;
  // The outcome is set before the bytes, so a load woken by the bytes finds the outcome ready. A
  // ticket already settled returns above, as a promise can be set only once.
  found->second.outcome.set_value(std::move(outcome));
  found->second.bytes.set_value(std::move(bytes));
  expected_.erase(found);
  if (!keep) entries_.remove_if([&](const Entry& entry) { return entry.id == ticket; });
}

void SynctexCache::adopt(std::uint64_t ticket, Bytes bytes, Index index) {
  // Both pointers must be non-null, and the sizes are taken before the moves below.
  const bool keep = synctex_index_bytes(*index) + bytes->size() <= kMaxKeptBytes;
  settle(ticket, std::move(bytes), Outcome{std::move(index), Failure::none}, keep);
}

void SynctexCache::abandon(std::uint64_t ticket) {
  settle(ticket, nullptr, Outcome{fail("the index was abandoned"), Failure::decode}, false);
}

// Open tickets stay in expected_, so their builders can still settle them and release waiting
// searches.
void SynctexCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace lumora::latex
