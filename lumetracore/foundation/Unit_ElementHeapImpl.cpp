/*
 * Hands out fixed-size elements from large blocks. An allocation takes the most recently freed
 * element if there is one, then the next unused slot at the cursor, and only then moves to another
 * block through NextBlock. Releasing everything queues the existing blocks for reuse, and new
 * memory is requested only once that queue is empty.
 */
#include "Unit_ElementHeapImpl.h"

#include <new>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_ElementHeapImpl";

std::size_t AlignedSize(std::size_t size) {
  // Rounds up to a multiple of the alignment, so each slot in a block starts aligned: with
  // alignment 8, 20 bytes become 27 / 8 * 8 = 24. Size 0 counts as 1, so elements keep distinct
  // addresses.
  const std::size_t a = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
  if (size == 0) size = 1;
  return (size + a - 1) / a * a;
}

// Grows a list's capacity by at least Delta entries (geometrically for long
// lists, so that a small step never turns growth quadratic).
template <class T>
void GrowFor(std::vector<T>& v, std::int32_t delta) {
  if (v.size() < v.capacity()) return;
  std::size_t step = static_cast<std::size_t>(delta);
  // With delta 32, a full list of capacity 40 grows to 72, while one of capacity 100 grows by half
  // to 150.
  if (step < v.capacity() / 2) step = v.capacity() / 2;
  v.reserve(v.capacity() + step);
}
}  // namespace

TElementHeap::TElementHeap(std::size_t elementSize, std::int32_t elementsPerBlock, std::int32_t blockListDelta,
                           std::int32_t freeListDelta)
    : _elementSize(AlignedSize(elementSize)) {
  SetElementsPerBlock(elementsPerBlock);
  SetBlockListDelta(blockListDelta);
  SetFreeListDelta(freeListDelta);
}

TElementHeap::~TElementHeap() {
  // Only raw memory is released; no element destructors run.
  for (auto& b : _blocks) ::operator delete(b.Memory);
}

void TElementHeap::SetElementsPerBlock(std::int32_t n) {
  LUM_ASSERT(n >= 1, kModule);
  _elementsPerBlock = n;
}

void TElementHeap::SetBlockListDelta(std::int32_t n) {
  LUM_ASSERT(n >= 1, kModule);
  _blockListDelta = n;
}

void TElementHeap::SetFreeListDelta(std::int32_t n) {
  LUM_ASSERT(n >= 1, kModule);
  _freeListDelta = n;
}

void TElementHeap::FreeElement(void* element) {
  LUM_ASSERT(element != nullptr, kModule);
  GrowFor(_freeList, _freeListDelta);
  _freeList.push_back(element);
}

void TElementHeap::NextBlock() {
  if (!_reuse.empty()) {
    THeapMemoryBlock* b = _reuse.back();
    _reuse.pop_back();
    if (_reuse.empty()) std::vector<THeapMemoryBlock*>().swap(_reuse);
    _cursor = b->Memory;
    // The block's own count is used because _elementsPerBlock may have changed since it was
    // allocated.
    _remaining = b->Count;
    return;
  }
  // _reuse points into _blocks, and growing _blocks may move its records. This line is reached
  // only when _reuse is empty, so no such pointer is left dangling.
  GrowFor(_blocks, _blockListDelta);
  const std::size_t bytes = _elementSize * static_cast<std::size_t>(_elementsPerBlock);
  auto* memory = static_cast<unsigned char*>(::operator new(bytes));
  _blocks.push_back(THeapMemoryBlock{_elementsPerBlock, memory});
  _allocatedBytes += static_cast<std::int64_t>(bytes);
  _cursor = memory;
  _remaining = _elementsPerBlock;
}

void* TElementHeap::AllocElement() {
  if (!_freeList.empty()) {
    void* e = _freeList.back();
    _freeList.pop_back();
    return e;
  }
  if (_remaining <= 0) NextBlock();
  void* e = _cursor;
  _cursor += _elementSize;
  --_remaining;
  return e;
}

void TElementHeap::ReleaseAll() {
  _reuse.clear();
  _reuse.reserve(_blocks.size());
  for (auto& b : _blocks) _reuse.push_back(&b);
  // With no current block, the next allocation has to go through NextBlock.
  _cursor = nullptr;
  _remaining = 0;
  // Freed addresses lie inside the blocks being reissued; keeping them would hand out the same
  // slot twice.
  _freeList.clear();
  std::vector<void*>().swap(_freeList);
  _freeList.reserve(static_cast<std::size_t>(_freeListDelta));
}
