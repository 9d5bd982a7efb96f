// TTB_LargeAllocator: the allocator of the boolean scene's big arrays.
// An array of 1 MB or more gets its own mapping in whole 2 MB steps, which
// the system is asked to back with large pages where it can: such arrays
// are filled once from fresh memory, and taking that memory a small page at
// a time costs more than filling it. Smaller arrays come from the heap.
// Elements are default-initialised: std::vector::resize leaves plain
// records uncleared (every element is to be written before it is read).
// Throws std::bad_alloc when no memory is left. Thread safety: as the heap.
// TTB_RecordBlocks (below): records that never move, in such blocks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

template <typename T>
class TTB_LargeAllocator {
 public:
  using value_type = T;

  TTB_LargeAllocator() = default;
  template <typename U>
  TTB_LargeAllocator(const TTB_LargeAllocator<U>&) {}

  T* allocate(std::size_t Count) {
    if (Count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = Count * sizeof(T);
#if defined(__linux__)
    if (bytes >= kLarge) {
      // A step more than needed, trimmed to a start on a 2 MB boundary.
      const std::size_t mapped = Mapped(bytes);
      void* p = mmap(nullptr, mapped + kStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      const auto address = reinterpret_cast<std::uintptr_t>(p);
      const std::uintptr_t start = (address + kStep - 1) / kStep * kStep;
      if (start > address) munmap(p, start - address);
      if (start + mapped < address + mapped + kStep)
        munmap(reinterpret_cast<void*>(start + mapped), address + kStep - start);
      // Only advice: without large pages the mapping works the same.
      madvise(reinterpret_cast<void*>(start), mapped, MADV_HUGEPAGE);
      return reinterpret_cast<T*>(start);
    }
#endif
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
  }

  void deallocate(T* p, std::size_t Count) noexcept {
    const std::size_t bytes = Count * sizeof(T);
#if defined(__linux__)
    if (bytes >= kLarge) {
      munmap(p, Mapped(bytes));
      return;
    }
#endif
    ::operator delete(p, std::align_val_t{alignof(T)});
  }

  template <typename U, typename... TArgs>
  void construct(U* p, TArgs&&... Args) {
    if constexpr (sizeof...(TArgs) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(static_cast<TArgs&&>(Args)...);
  }

  template <typename U>
  bool operator==(const TTB_LargeAllocator<U>&) const {
    return true;
  }

 private:
  static constexpr std::size_t kLarge = std::size_t{1} << 20;
  static constexpr std::size_t kStep = std::size_t{2} << 20;
  static std::size_t Mapped(std::size_t Bytes) { return (Bytes + kStep - 1) / kStep * kStep; }
};

// A vector of the scene's big arrays.
template <typename T>
using TTB_LargeVector = std::vector<T, TTB_LargeAllocator<T>>;

// TTB_RecordBlocks: records of one kind in blocks that never move, block b
// holding 1024 x 2^b records (so big scenes take few, large blocks). New
// hands out an uninitialised record for the caller to write whole.
template <typename TRecord>
class TTB_RecordBlocks {
 public:
  TTB_RecordBlocks() = default;
  TTB_RecordBlocks(const TTB_RecordBlocks&) = delete;
  TTB_RecordBlocks& operator=(const TTB_RecordBlocks&) = delete;
  ~TTB_RecordBlocks() {
    for (std::size_t b = 0; b < _blocks.size(); ++b) TTB_LargeAllocator<TRecord>().deallocate(_blocks[b], Size(b));
  }
  TRecord* New() {
    if (_count == _capacity) {
      const std::size_t size = Size(_blocks.size());
      _blocks.reserve(_blocks.size() + 1);
      _blocks.push_back(TTB_LargeAllocator<TRecord>().allocate(size));
      _capacity += static_cast<std::int64_t>(size);
    }
    return Address(static_cast<std::uint32_t>(_count++));
  }
  // Null outside 0 .. Count() - 1.
  TRecord* Get(std::int32_t Index) const {
    if (Index < 0 || Index >= _count) return nullptr;
    return Address(static_cast<std::uint32_t>(Index));
  }
  std::int32_t Count() const { return _count; }

 private:
  static constexpr std::uint32_t kFirst = 1024;
  static std::size_t Size(std::size_t Block) { return std::size_t{kFirst} << Block; }
  // Blocks 0 .. b - 1 hold kFirst x (2^b - 1) records.
  TRecord* Address(std::uint32_t i) const {
    const auto b = static_cast<std::size_t>(std::bit_width(i / kFirst + 1) - 1);
    return _blocks[b] + (i + kFirst - (kFirst << b));
  }
  std::vector<TRecord*> _blocks;
  std::int32_t _count = 0;
  std::int64_t _capacity = 0;
};
