// TIntPtrMapRBTree: an ordered map Int32 -> untyped pointer (signed key order)
// Typed Insert overwrites the value fields of an existing key (the old pointer is dropped, never freed);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TIntPtrMap {
  std::int32_t Key;
  void* Ptr;
};

inline std::int32_t TIntPtrMapRBTreeCompare(void*, const TIntPtrMap* a, const TIntPtrMap* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntPtrMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntPtrMap>> {};

class TIntPtrMapRBTree : public TRBTree<TIntPtrMap, TIntPtrMapRBTNodeHeap, TStaticCompare<&TIntPtrMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntPtrMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntPtrMapRBTreeCompare, nodeHeap) {}

  void Insert(std::int32_t key, void* ptr) {
    TIntPtrMap rec{key, ptr};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntMapRBPointerTree");
      node->Data.Ptr = ptr;
    }
  }
  // True and the stored pointer; false with Ptr untouched.
  bool Find(std::int32_t key, void*& ptr) {
    TIntPtrMap rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    ptr = n->Data.Ptr;
    return true;
  }
};
