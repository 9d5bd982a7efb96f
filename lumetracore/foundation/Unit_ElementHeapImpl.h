// TElementHeap: a pool of fixed-size elements carved from blocks.
// Elements never move; freed elements are reused last-in first-out, and
// ReleaseAll hands every block back for reuse (last block first) without
// returning memory to the system. Every ordered map of the library draws its
// nodes from one (several trees may share a heap), and so do the linked
// integer lists.
// Input: ElementSize > 0 bytes (rounded up to pointer alignment), block size,
// block-list and free-list growth steps >= 1 (assertion otherwise).
// Cost: Alloc/Free O(1) amortised, no per-element allocation.
// Thread safety: none; one thread at a time per heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct THeapMemoryBlock {
  std::int32_t Count;  // elements in the block
  unsigned char* Memory;
};

class TElementHeap {
 public:
  TElementHeap(std::size_t elementSize, std::int32_t elementsPerBlock, std::int32_t blockListDelta,
               std::int32_t freeListDelta);
  TElementHeap(const TElementHeap&) = delete;
  TElementHeap& operator=(const TElementHeap&) = delete;
  virtual ~TElementHeap();

  virtual void FreeElement(void* element);
  virtual void* AllocElement();
  virtual void ReleaseAll();

  void SetElementsPerBlock(std::int32_t n);
  void SetBlockListDelta(std::int32_t n);
  void SetFreeListDelta(std::int32_t n);

  std::int32_t ElementsPerBlock() const { return _elementsPerBlock; }
  std::int32_t BlockListDelta() const { return _blockListDelta; }
  std::int32_t FreeListDelta() const { return _freeListDelta; }
  std::size_t ElementSize() const { return _elementSize; }
  std::int64_t AllocatedBytes() const { return _allocatedBytes; }
  std::int32_t BlockCount() const { return static_cast<std::int32_t>(_blocks.size()); }
  std::int32_t FreeCount() const { return static_cast<std::int32_t>(_freeList.size()); }

 private:
  void NextBlock();

  std::size_t _elementSize;
  std::int32_t _elementsPerBlock;
  std::int32_t _blockListDelta;
  std::int32_t _freeListDelta;
  std::int64_t _allocatedBytes = 0;
  std::int32_t _remaining = 0;  // elements of the current block not yet handed out
  std::vector<THeapMemoryBlock> _blocks;
  std::vector<THeapMemoryBlock*> _reuse;
  std::vector<void*> _freeList;
  unsigned char* _cursor = nullptr;
};

// The heap defaults of an instance: ElementsPerBlock, BlockListDelta 32,
// FreeListDelta = ElementsPerBlock / 3.
template <class TNode, std::int32_t DefaultBlock = 256>
class TTypedElementHeap : public TElementHeap {
 public:
  TTypedElementHeap() : TElementHeap(sizeof(TNode), DefaultBlock, 32, DefaultBlock / 3) {}
};
