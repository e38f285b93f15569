#include "core/latex/index_memory_linux.h"

#include <sys/mman.h>

#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>

namespace lumora::latex {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Freed tables kept for the next index, up to this much in all: the index
// that a recompile builds then fills the pages of the one it replaces, with
// no page to fault in and clear.
constexpr std::size_t kKeptBytes = std::size_t(128) << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

struct Kept {
  void* memory;
  std::size_t size;
};

struct Pool {
  std::mutex mutex;
  std::list<Kept> kept;  // most recently freed first
  std::size_t bytes = 0;
};

Pool& pool() {
  static Pool* instance = new Pool;  // never destroyed: tables may outlive static destructors
  return *instance;
}

}  // namespace

void* index_memory_allocate(std::size_t bytes) {
  if (bytes < kHugePage) {
    if (void* memory = std::malloc(bytes ? bytes : 1)) return memory;
    throw std::bad_alloc();
  }
  const std::size_t size = mapped_size(bytes);
  {
    // The smallest kept mapping that fits, if it is not twice too large.
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    auto best = p.kept.end();
    for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
      if (it->size >= size && it->size <= 2 * size && (best == p.kept.end() || it->size < best->size)) best = it;
    if (best != p.kept.end()) {
      void* memory = best->memory;
      p.bytes -= best->size;
      p.kept.erase(best);
      return memory;
    }
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Advice only: without transparent huge pages the mapping works as it is.
  (void)::madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

void index_memory_free(void* memory, std::size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kHugePage) {
    std::free(memory);
    return;
  }
  const std::size_t size = mapped_size(bytes);
  Pool& p = pool();
  std::list<Kept> dropped;
  {
    std::lock_guard lock(p.mutex);
    p.kept.push_front(Kept{memory, size});
    p.bytes += size;
    while (p.bytes > kKeptBytes && !p.kept.empty()) {
      p.bytes -= p.kept.back().size;
      dropped.splice(dropped.begin(), p.kept, std::prev(p.kept.end()));
    }
  }
  for (const Kept& k : dropped) ::munmap(k.memory, k.size);
}

}  // namespace lumora::latex
