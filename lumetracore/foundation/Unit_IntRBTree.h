// TIntRBTree: an ordered set of Int32 (signed order) on the generic red-black
// tree. Callers use Add, FindNode, Remove, First/MoveNext and read each node's
// Data. Cost O(log n) per operation. Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

inline std::int32_t IntRBTreeCompare(void*, const std::int32_t* a, const std::int32_t* b) {
  return (*a > *b) - (*a < *b);
}

class TIntRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<std::int32_t>> {};

class TIntRBTree : public TRBTree<std::int32_t, TIntRBTNodeHeap, TStaticCompare<&IntRBTreeCompare>> {
 public:
  explicit TIntRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&IntRBTreeCompare, nodeHeap) {}
};
