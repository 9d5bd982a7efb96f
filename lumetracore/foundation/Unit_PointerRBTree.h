// TPointerRBTree: an ordered set of untyped pointers; the creator supplies the
// compare callback (it receives the addresses of the two pointer records).
// Cost O(log n) per operation. Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

class TPointerRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<void*>> {};

class TPointerRBTree : public TRBTree<void*, TPointerRBTNodeHeap> {
 public:
  TPointerRBTree(TRecordCompare compare, TElementHeap* nodeHeap = nullptr, void* context = nullptr)
      : TRBTree(compare, nodeHeap, context) {}
};
