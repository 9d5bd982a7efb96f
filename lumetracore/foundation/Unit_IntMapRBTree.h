// TIntMapRBTree: an ordered map Int32 -> Int32 (signed key order)
// Typed Insert overwrites the value fields of an existing key (Value);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TIntMap {
  std::int32_t Key;
  std::int32_t Value;
};

inline std::int32_t TIntMapRBTreeCompare(void*, const TIntMap* a, const TIntMap* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntMap>> {};

class TIntMapRBTree : public TRBTree<TIntMap, TIntMapRBTNodeHeap, TStaticCompare<&TIntMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntMapRBTreeCompare, nodeHeap) {}

  void Insert(std::int32_t key, std::int32_t value) {
    TIntMap rec{key, value};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntMapRBTree");
      node->Data.Value = value;
    }
  }
  // True and the stored value; false with Value untouched.
  bool Find(std::int32_t key, std::int32_t& value) {
    TIntMap rec{key, 0};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    value = n->Data.Value;
    return true;
  }
};
