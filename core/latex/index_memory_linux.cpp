#include "core/latex/index_memory_linux.h"

#include <sys/mman.h>

#include <cstdlib>

namespace lumora::latex {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* index_memory_allocate(std::size_t bytes) {
  if (bytes < kHugePage) {
    if (void* memory = std::malloc(bytes ? bytes : 1)) return memory;
    throw std::bad_alloc();
  }
  void* memory = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Advice only: without transparent huge pages the mapping works as it is.
  (void)::madvise(memory, mapped_size(bytes), MADV_HUGEPAGE);
  return memory;
}

void index_memory_free(void* memory, std::size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kHugePage)
    std::free(memory);
  else
    ::munmap(memory, mapped_size(bytes));
}

}  // namespace lumora::latex
