// TFastIntegerList: Int32 entries in blocks of 1024 that never move.
// Sorted is true after creation, Clear and an ascending sort; false after
// Add, SetItem (so Delete and SortUnique too) and a descending sort.
// IndexOf sorts ascending first when the list is not Sorted (reordering it),
// then searches binary. GetItem/SetItem raise "invalid array index".
// Cost: Add O(1); Sort O(n log n); Delete O(n). Thread safety: none.
#pragma once

#include "Unit_BlockListImpl.h"

class TFastIntegerList {
 public:
  TFastIntegerList() : _list(1024) {}

  void Add(std::int32_t v) {
    _list.Add(v);
    Sorted = false;
  }
  void Clear() {
    _list.Clear();
    Sorted = true;
  }
  std::int32_t Count() const { return _list.Count(); }
  std::size_t BlockCount() const { return _list.BlockCount(); }
  std::int32_t GetItem(std::int32_t index) { return _list.Checked(index); }
  void SetItem(std::int32_t index, std::int32_t v) {
    _list.Checked(index) = v;
    Sorted = false;
  }
  void SetCount(std::int32_t n) {
    const bool sorted = Sorted;
    _list.SetCount(n);
    Sorted = sorted;
  }
  void Sort(bool descending);
  void SortUnique();
  std::int32_t IndexOf(std::int32_t value);
  bool Contains(std::int32_t value) { return IndexOf(value) != -1; }
  void Delete(std::int32_t index);
  void Remove(std::int32_t value) { Delete(IndexOf(value)); }

  bool Sorted = true;

 private:
  TBlockList<std::int32_t> _list;
};
