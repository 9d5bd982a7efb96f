// TIntFloatFloatMapRBTree: an ordered map Int32 -> two singles (signed key order)
// Typed Insert overwrites the value fields of an existing key (both A and B);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TIntFloatFloatMap {
  std::int32_t Key;
  float A;
  float B;
};

inline std::int32_t TIntFloatFloatMapRBTreeCompare(void*, const TIntFloatFloatMap* a, const TIntFloatFloatMap* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntFloatFloatMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntFloatFloatMap>> {};

class TIntFloatFloatMapRBTree : public TRBTree<TIntFloatFloatMap, TIntFloatFloatMapRBTNodeHeap, TStaticCompare<&TIntFloatFloatMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntFloatFloatMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntFloatFloatMapRBTreeCompare, nodeHeap) {}

  void Insert(std::int32_t key, float a, float b) {
    TIntFloatFloatMap rec{key, a, b};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntFloatFloatMapRBTree");
      node->Data.A = a;
      node->Data.B = b;
    }
  }
  // True and both stored values; false with both untouched.
  bool Find(std::int32_t key, float& a, float& b) {
    TIntFloatFloatMap rec{key, 0, 0};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    a = n->Data.A;
    b = n->Data.B;
    return true;
  }
};
