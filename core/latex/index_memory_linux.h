// Memory for the large tables of a SyncTeX index. A large manual's index
// fills some fifty megabytes at once; in ordinary 4 KiB pages that is over
// ten thousand page faults, which on a virtual machine cost as much as the
// parsing. Tables from 2 MiB up are mapped apart and marked for transparent
// huge pages, so the same tables fault a few dozen times; freed tables are
// kept, up to a bound, for the index that replaces them after a recompile.
#pragma once

#include <cstddef>
#include <new>

namespace lumora::latex {

void* index_memory_allocate(std::size_t bytes);
void index_memory_free(void* memory, std::size_t bytes) noexcept;

template <class T>
struct IndexAllocator {
  using value_type = T;
  IndexAllocator() = default;
  template <class U>
  IndexAllocator(const IndexAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(index_memory_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { index_memory_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const IndexAllocator<U>&) const {
    return true;
  }
};

}  // namespace lumora::latex
