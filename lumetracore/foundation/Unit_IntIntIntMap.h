// TIntIntIntMap: an ordered map (Int32, Int32) -> Int32, ordered by K1 then K2 (signed)
// Typed Insert overwrites the value fields of an existing key (Value);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TIntIntIntMapRecord {
  std::int32_t K1;
  std::int32_t K2;
  std::int32_t Value;
};

inline std::int32_t TIntIntIntMapCompare(void*, const TIntIntIntMapRecord* a, const TIntIntIntMapRecord* b) {
  if (a->K1 != b->K1) return a->K1 < b->K1 ? -1 : 1;
  if (a->K2 != b->K2) return a->K2 < b->K2 ? -1 : 1;
  return 0;
}

class TIntIntIntMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntIntIntMapRecord>> {};

class TIntIntIntMap : public TRBTree<TIntIntIntMapRecord, TIntIntIntMapRBTNodeHeap, TStaticCompare<&TIntIntIntMapCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntIntIntMap(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntIntIntMapCompare, nodeHeap) {}

  void Insert(std::int32_t k1, std::int32_t k2, std::int32_t value) {
    TIntIntIntMapRecord rec{k1, k2, value};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntIntIntMap");
      node->Data.Value = value;
    }
  }
  // True and the stored value; false with Value untouched.
  bool Find(std::int32_t k1, std::int32_t k2, std::int32_t& value) {
    TIntIntIntMapRecord rec{k1, k2, 0};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    value = n->Data.Value;
    return true;
  }
};
