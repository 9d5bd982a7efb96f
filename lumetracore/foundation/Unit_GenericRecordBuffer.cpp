/*
 * Keeps fixed-size records in zeroed blocks and sorts, saves and loads them. _fill counts the used
 * slots of the last block, and a value equal to BlockSize makes the next NewRecord add a block.
 * Saving and loading work block by block, so the stream holds the records without gaps even when
 * the last block is partial.
 */
#include "Unit_GenericRecordBuffer.h"

#include <cstring>
#include <new>

#include "Unit_Assert.h"
#include "Unit_BlockListImpl.h"

namespace {
constexpr const char* kModule = "Unit_GenericRecordBuffer";
}

TGenericRecordBuffer::TGenericRecordBuffer(std::int32_t recordSize, std::int32_t blockSize)
    : RecordSize(recordSize), BlockSize(blockSize), _fill(blockSize) {
  LUM_ASSERT(recordSize >= 1 && blockSize >= 16, kModule);
  _swap.resize(static_cast<std::size_t>(recordSize));
  // True for powers of two only. A size of 16 gives shift 4 and mask 15, so record 37 is found in
  // block 2, slot 5. For other sizes _shift stays -1 and Address divides.
  if ((blockSize & (blockSize - 1)) == 0) {
    _shift = 0;
    while ((std::int32_t{1} << _shift) < blockSize) ++_shift;
    _mask = static_cast<std::uint32_t>(blockSize - 1);
  }
}

TGenericRecordBuffer::TBlock TGenericRecordBuffer::NewBlock() const {
  // calloc also zeroes the block, which is what lets NewRecord return a cleared record without any
  // work of its own.
  void* p = std::calloc(static_cast<std::size_t>(BlockSize), static_cast<std::size_t>(RecordSize));
  if (p == nullptr) throw std::bad_alloc();
  return TBlock(static_cast<unsigned char*>(p));
}

void TGenericRecordBuffer::AddBlock() {
  _blocks.push_back(NewBlock());
  _fill = 0;
}

void TGenericRecordBuffer::Clear() {
  _blocks.clear();
  Count = 0;
  // Marks the missing last block as full, so the next NewRecord allocates one.
  _fill = BlockSize;
}

void TGenericRecordBuffer::Sort(TCompare compareFn, bool ascending, void* context) {
  LUM_ASSERT(compareFn != nullptr, kModule);
  if (Count == 0) return;
  struct Ops {
    TGenericRecordBuffer& b;
    TCompare cmp;
    void* ctx;
    // The sign that reverses a descending sort. It is 64-bit so that negating the smallest 32-bit
    // comparison result cannot overflow.
    std::int64_t d;
    // Separate from _swap, which each Swap overwrites while the pivot is still needed.
    std::vector<unsigned char> pivot;
    void SavePivot(std::int32_t i) { std::memcpy(pivot.data(), b.Address(i), pivot.size()); }
    bool Less(std::int32_t i) { return d * cmp(ctx, b.Address(i), pivot.data()) < 0; }
    bool Greater(std::int32_t i) { return d * cmp(ctx, b.Address(i), pivot.data()) > 0; }
    void Swap(std::int32_t i, std::int32_t j) {
      const std::size_t n = b._swap.size();
      std::memcpy(b._swap.data(), b.Address(i), n);
      std::memcpy(b.Address(i), b.Address(j), n);
      std::memcpy(b.Address(j), b._swap.data(), n);
    }
  } ops{*this, compareFn, context, ascending ? 1 : -1, std::vector<unsigned char>(static_cast<std::size_t>(RecordSize))};
  TBlockQuickSort(ops, 0, Count - 1);
}

void TGenericRecordBuffer::SaveToStream(TStream* stream) const {
  LUM_ASSERT(stream != nullptr, kModule);
  std::int64_t left = Count;
  for (const auto& block : _blocks) {
    if (left <= 0) break;
    // With 40 records in blocks of 16 this writes 16, 16 and 8.
    const std::int64_t records = left > BlockSize ? BlockSize : left;
    stream->WriteBuffer(block.get(), records * RecordSize);
    left -= BlockSize;
  }
}

void TGenericRecordBuffer::LoadFromStream(TStream* stream, std::int32_t count) {
  LUM_ASSERT(stream != nullptr && count >= 0, kModule);
  Clear();
  try {
    std::int32_t left = count;
    while (left > 0) {
      const std::int32_t records = left > BlockSize ? BlockSize : left;
      _blocks.push_back(NewBlock());
      stream->ReadBuffer(_blocks.back().get(), static_cast<std::int64_t>(records) * RecordSize);
      // Leaves _fill at the size of the last, possibly partial, block, so NewRecord continues
      // right after the loaded records.
      _fill = records;
      left -= records;
    }
  } catch (...) {
    // Drops the blocks read so far, so a failed load leaves an empty, usable buffer; the old
    // records are already gone.
    Clear();
    throw;
  }
  // Set only once every block has been read.
  Count = count;
}
