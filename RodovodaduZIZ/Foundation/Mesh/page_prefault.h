// page_prefault: makes the memory pages of a large, freshly allocated buffer
// present before the buffer is filled.
//
// Touching new memory costs one page fault per 4 KiB page; on virtual
// machines one fault can cost more than filling its page, and faults taken
// from several threads at once mostly wait for each other. The whole 2 MiB
// blocks inside a range are offered huge pages (512 times fewer faults) and
// the range is then populated in one call (Linux 5.14 and later). Contents
// never change: this only decides how and when the pages come in. Where a
// call is not supported it does nothing and the pages fault as usual.
// Ranges under 1 MiB are left alone. Safe from several threads.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Nomo {

inline void prefault_pages(const void* begin, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  constexpr std::size_t kSmallest = std::size_t{1} << 20;
  if (begin == nullptr || bytes < kSmallest) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  // Whole pages (blocks) inside the range only: the ones at its ends may hold other data.
  auto inside = [begin, bytes](std::uintptr_t unit, std::uintptr_t& first, std::uintptr_t& last) {
    first = (reinterpret_cast<std::uintptr_t>(begin) + unit - 1) & ~(unit - 1);
    last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(unit - 1);
    return last > first;
  };
  std::uintptr_t first = 0, last = 0;
  if (inside(std::uintptr_t{2} << 20, first, last)) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  if (inside(page, first, last)) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Room for `count` elements in `v`, its unused capacity populated. When the
// storage has to move, the new storage is populated before the elements move
// into it.
template <typename T>
void reserve_prefaulted(std::vector<T>& v, std::size_t count) {
  if (count <= v.capacity()) {
    prefault_pages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
    return;
  }
  std::vector<T> grown;
  grown.reserve(count);
  prefault_pages(grown.data(), grown.capacity() * sizeof(T));
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(grown);
}

}  // namespace Nomo
