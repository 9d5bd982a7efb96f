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

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace Nomo {

// Offers huge pages for the range, touching nothing.
void advise_huge_pages(const void* begin, std::size_t bytes);

// Offers huge pages for the range and brings its pages in.
void prefault_pages(const void* begin, std::size_t bytes);

// Room for `capacity` elements in `v`, of which the first `needed` (at most
// `capacity`) are about to be filled: their pages are brought in, the rest
// of the room only gets huge pages offered and costs nothing until used.
// When the storage has to move, the new storage is prepared before the
// elements move into it.
template <typename T>
void reserve_prefaulted(std::vector<T>& v, std::size_t capacity, std::size_t needed) {
  needed = needed < capacity ? needed : capacity;
  if (capacity <= v.capacity()) {
    if (needed > v.size()) prefault_pages(v.data() + v.size(), (needed - v.size()) * sizeof(T));
    return;
  }
  std::vector<T> grown;
  grown.reserve(capacity);
  advise_huge_pages(grown.data(), grown.capacity() * sizeof(T));
  prefault_pages(grown.data(), needed * sizeof(T));
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(grown);
}

template <typename T>
void reserve_prefaulted(std::vector<T>& v, std::size_t count) {
  reserve_prefaulted(v, count, count);
}

// A reusable array of trivial elements left uninitialised, for buffers that
// are filled in parallel: their pages come in where they are first written,
// on the threads that write them. Growing drops the contents.
template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Room for `count` elements; returns the first.
  T* reserve(std::size_t count) {
    if (count > _capacity) {
      _data.reset();
      _data = std::make_unique_for_overwrite<T[]>(count);
      _capacity = count;
      advise_huge_pages(_data.get(), count * sizeof(T));
    }
    return _data.get();
  }
  T* data() const { return _data.get(); }
  T& operator[](std::size_t i) const { return _data[i]; }

 private:
  std::unique_ptr<T[]> _data;
  std::size_t _capacity = 0;
};

}  // namespace Nomo
