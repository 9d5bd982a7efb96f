/*
 * Sorts, removes duplicates, searches and deletes in a block list of integers. The Sorted flag
 * ties these together: the search trusts it and sorts ascending first when it is false.
 */
#include "Unit_FastIntegerList.h"

void TFastIntegerList::Sort(bool descending) {
  if (_list.Count() == 0) return;
  struct Ops {
    TBlockList<std::int32_t>& list;
    bool desc;
    std::int32_t pivot = 0;
    // The pivot is copied by value, so later swaps cannot change it.
    void SavePivot(std::int32_t i) { pivot = list.At(i); }
    bool Less(std::int32_t i) { return desc ? list.At(i) > pivot : list.At(i) < pivot; }
    bool Greater(std::int32_t i) { return desc ? list.At(i) < pivot : list.At(i) > pivot; }
    void Swap(std::int32_t i, std::int32_t j) { std::swap(list.At(i), list.At(j)); }
  } ops{_list, descending};
  TBlockQuickSort(ops, 0, _list.Count() - 1);
  Sorted = !descending;
}

void TFastIntegerList::SortUnique() {
  if (_list.Count() == 0) return;
  Sort(false);
  // w is the last unique entry kept. For 1 1 2 2 3, the 2 goes to index 1 and the 3 to index 2,
  // and the count becomes 3.
  std::int32_t w = 0;
  for (std::int32_t i = 1; i < _list.Count(); ++i) {
    if (_list.At(i) != _list.At(w)) {
      ++w;
      SetItem(w, _list.At(i));
    }
  }
  SetCount(w + 1);
}

std::int32_t TFastIntegerList::IndexOf(std::int32_t value) {
  if (!Sorted) Sort(false);
  std::int32_t lo = 0, hi = _list.Count() - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int32_t v = _list.At(mid);
    // With duplicates, this is whichever match the halving meets first, not necessarily the lowest
    // index.
    if (v == value) return mid;
    if (value < v)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

void TFastIntegerList::Delete(std::int32_t index) {
  // Remove relies on this: an absent value arrives as -1 and nothing happens.
  if (index < 0 || index >= _list.Count()) return;
  for (std::int32_t i = index; i + 1 < _list.Count(); ++i) _list.At(i) = _list.At(i + 1);
  const bool sorted = Sorted;
  _list.SetCount(_list.Count() - 1);
  // Moving entries down is SetItem work: the flag clears when something moved.
  Sorted = index + 1 <= _list.Count() ? false : sorted;
}
