// TElementStore<T>: hands out records of a plain type from blocks. The first
// block is small (at most kFirstBlock elements); each further block doubles
// until blocks hold the given elements per block, so that a store serving a
// few records costs little and a large one few allocations. Records never
// move and are never freed one by one: their owners recycle them through free
// lists; Clear (and the destructor) frees every block at once.
// Input: elements per block >= 1, block-list growth >= 1 (assertions).
// Alloc returns uninitialised memory; the caller sets every field.
// Cost: Alloc O(1) amortised, one system allocation per block.
// Thread safety: none; one thread at a time per store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Unit_Assert.h"

template <class T>
class TElementStore {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "store elements are plain records");

 public:
  explicit TElementStore(std::int32_t elementsPerBlock, std::int32_t blockListGrowth = 512)
      : _blockListGrowth(blockListGrowth), _elementsPerBlock(elementsPerBlock) {
    LUM_ASSERT(elementsPerBlock >= 1 && blockListGrowth >= 1, "ElementStore");
  }
  TElementStore(const TElementStore&) = delete;
  TElementStore& operator=(const TElementStore&) = delete;
  ~TElementStore() { Clear(); }

  static constexpr std::int32_t kFirstBlock = 256;

  T* Alloc() {
    if (_used >= _capacity) {
      if (static_cast<std::size_t>(_blockCount) == _blockList.size())
        _blockList.resize(_blockList.size() + static_cast<std::size_t>(_blockListGrowth), nullptr);
      LUM_ASSERT(_blockList.size() >= static_cast<std::size_t>(_blockCount), "ElementStore");
      const std::int32_t size = _blockCount == 0 ? std::min(_elementsPerBlock, kFirstBlock)
                                                 : std::min(_elementsPerBlock, 2 * _lastBlockSize);
      T* block = new T[static_cast<std::size_t>(size)];
      _blockList[static_cast<std::size_t>(_blockCount++)] = block;
      _lastBlockSize = size;
      _capacity += size;
      _next = block;
    }
    ++_used;
    return _next++;
  }

  void Clear() {
    for (std::int32_t i = 0; i < _blockCount; ++i) delete[] _blockList[static_cast<std::size_t>(i)];
    _blockList.clear();
    _blockCount = 0;
    _lastBlockSize = 0;
    _capacity = 0;
    _used = 0;
    _next = nullptr;
  }

  std::int32_t ElementsPerBlock() const { return _elementsPerBlock; }
  std::int32_t BlockCount() const { return _blockCount; }
  std::int64_t Capacity() const { return _capacity; }
  std::int64_t Used() const { return _used; }

 private:
  std::int32_t _blockListGrowth;
  std::int32_t _blockCount = 0;
  std::vector<T*> _blockList;
  std::int32_t _elementsPerBlock;
  std::int32_t _lastBlockSize = 0;
  std::int64_t _capacity = 0;
  std::int64_t _used = 0;
  T* _next = nullptr;
};
