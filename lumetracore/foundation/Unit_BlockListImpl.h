// Shared machinery of the block containers: TBlockList<T> keeps entries in
// zero-filled blocks of BlockSize entries that are never moved or resized
// (entry i in block i / B at i % B), and TBlockQuickSort, the in-place
// quicksort over index-addressed entries with bounds-guarded scans (safe
// with any compare callback; not stable). Thread safety: none.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

template <class T>
class TBlockList {
  static_assert(std::is_trivially_copyable_v<T>, "block entries are plain bytes");

 public:
  explicit TBlockList(std::int32_t blockSize) : _blockSize(blockSize < 1 ? 1 : blockSize), _fill(_blockSize) {}
  TBlockList(const TBlockList&) = delete;
  TBlockList& operator=(const TBlockList&) = delete;

  std::int32_t Count() const { return _count; }
  std::int32_t BlockSize() const { return _blockSize; }
  std::size_t BlockCount() const { return _blocks.size(); }

  void Add(const T& value) {
    if (_fill >= _blockSize) AppendBlock();
    LUM_ASSERT(!_blocks.empty(), "Unit_BlockListImpl");
    std::memcpy(&_blocks.back()[_fill++], &value, sizeof(T));  // T may be an array type
    ++_count;
  }

  void Clear() {
    _blocks.clear();
    _count = 0;
    _fill = _blockSize;
  }

  // Unchecked access (callers check the index).
  T& At(std::int32_t i) { return _blocks[static_cast<std::size_t>(i / _blockSize)][i % _blockSize]; }
  const T& At(std::int32_t i) const { return _blocks[static_cast<std::size_t>(i / _blockSize)][i % _blockSize]; }

  T& Checked(std::int32_t i) {
    if (i < 0 || i >= _count) throw EGeneralException("invalid array index");
    return At(i);
  }

  void SetCount(std::int32_t n) {
    LUM_ASSERT(n >= 0, "Unit_BlockListImpl");
    if (n == 0) {
      Clear();
      return;
    }
    const auto needed = static_cast<std::size_t>((static_cast<std::int64_t>(n) + _blockSize - 1) / _blockSize);
    while (_blocks.size() < needed) AppendBlock();
    _blocks.resize(needed);
    _count = n;
    _fill = n % _blockSize == 0 ? _blockSize : n % _blockSize;
  }

 private:
  void AppendBlock() {
    _blocks.push_back(std::make_unique<T[]>(static_cast<std::size_t>(_blockSize)));  // zero-filled
    _fill = 0;
  }

  std::vector<std::unique_ptr<T[]>> _blocks;
  std::int32_t _blockSize;
  std::int32_t _count = 0;
  std::int32_t _fill;
};

// Sorts indices 0..count-1 with before(i, pivotIndexValue) style callbacks:
// Less(i) / Greater(i) compare entry i with the saved pivot; Swap(i, j);
// SavePivot(i) copies entry i as the pivot.
template <class Ops>
void TBlockQuickSort(Ops& ops, std::int32_t l, std::int32_t r) {
  while (l < r) {
    ops.SavePivot(l + (r - l) / 2);
    std::int32_t i = l, j = r;
    do {
      while (i < r && ops.Less(i)) ++i;
      while (j > l && ops.Greater(j)) --j;
      if (i <= j) {
        if (i != j) ops.Swap(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller side, loop on the larger: bounded stack depth.
    if (j - l < r - i) {
      if (l < j) TBlockQuickSort(ops, l, j);
      l = i;
    } else {
      if (i < r) TBlockQuickSort(ops, i, r);
      r = j;
    }
  }
}
