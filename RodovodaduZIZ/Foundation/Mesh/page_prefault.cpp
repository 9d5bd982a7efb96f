/*
 * Both public functions shrink the range to aligned units before calling madvise, and ignore its
 * result because a refusal costs speed, not correctness.
 */
#include "page_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Nomo {

namespace {

// Whole `unit`s inside [begin, begin + bytes): the ones at its ends may hold other data.
bool whole_units(const void* begin, std::size_t bytes, std::uintptr_t unit, std::uintptr_t& first,
                 std::uintptr_t& last) {
  // The masks need unit to be a power of two. With unit 4096, begin 5000 and 10000 bytes, first is
  // 8192 and last is 12288, leaving one page.
  first = (reinterpret_cast<std::uintptr_t>(begin) + unit - 1) & ~(unit - 1);
  last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(unit - 1);
  return last > first;
}

constexpr std::size_t kSmallestPrefault = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

}  // namespace

void advise_huge_pages(const void* begin, std::size_t bytes) {
  std::uintptr_t first = 0, last = 0;
  if (begin == nullptr || bytes < kSmallestPrefault) return;
  if (whole_units(begin, bytes, kHugePage, first, last)) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault_pages(const void* begin, std::size_t bytes) {
  if (begin == nullptr || bytes < kSmallestPrefault) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  // Huge pages are offered before populating, since afterwards the range would already be filled
  // with small pages.
  advise_huge_pages(begin, bytes);
  std::uintptr_t first = 0, last = 0;
  if (whole_units(begin, bytes, page, first, last)) madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
}

}  // namespace Nomo
