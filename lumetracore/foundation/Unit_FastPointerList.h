// TFastPointerList: a list of pointers in blocks of BlockSize entries (values
// below 1 become 1) that never move; appends never copy stored entries.
// GetItem/SetItem raise "invalid array index" outside 0..Count-1.
// Cost: Add O(1), indexing one division. Thread safety: none.
#pragma once

#include "Unit_BlockListImpl.h"

class TFastPointerList {
 public:
  using TCompare = std::int32_t (*)(void* context, void* a, void* b);

  explicit TFastPointerList(std::int32_t blockSize) : _list(blockSize) {}

  void Add(void* p) { _list.Add(p); }
  void Clear() { _list.Clear(); }
  std::int32_t Count() const { return _list.Count(); }
  std::int32_t BlockSize() const { return _list.BlockSize(); }
  void* GetItem(std::int32_t index) { return _list.Checked(index); }
  void SetItem(std::int32_t index, void* p) { _list.Checked(index) = p; }
  // Resizes; new positions read as null, positions kept after a shrink keep their values.
  void SetCount(std::int32_t n) { _list.SetCount(n); }
  // Sorts with CompareFn (negative, zero, positive); not stable.
  void Sort(TCompare compareFn, void* context = nullptr);

 private:
  TBlockList<void*> _list;
};
