/*
 * Sorts the stored pointers in place by passing the block quicksort an object that turns the
 * caller's comparison into tests against a saved pivot.
 */
#include "Unit_FastPointerList.h"

void TFastPointerList::Sort(TCompare compareFn, void* context) {
  LUM_ASSERT(compareFn != nullptr, "Unit_FastPointerList");
  struct Ops {
    TBlockList<void*>& list;
    TCompare cmp;
    // Passed unchanged to every comparison, so the callback needs no global state.
    void* ctx;
    void* pivot = nullptr;
    void SavePivot(std::int32_t i) { pivot = list.At(i); }
    bool Less(std::int32_t i) { return cmp(ctx, list.At(i), pivot) < 0; }
    bool Greater(std::int32_t i) { return cmp(ctx, list.At(i), pivot) > 0; }
    void Swap(std::int32_t i, std::int32_t j) { std::swap(list.At(i), list.At(j)); }
  } ops{_list, compareFn, context};
  TBlockQuickSort(ops, 0, _list.Count() - 1);
}
