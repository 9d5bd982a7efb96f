// TIntPointerMap: an ordered map Int32 -> untyped pointer (signed key order)
// Typed Insert overwrites the value fields of an existing key (the old pointer is dropped, never freed);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TIntPointerMapRecord {
  std::int32_t Key;
  void* Ptr;
};

inline std::int32_t TIntPointerMapCompare(void*, const TIntPointerMapRecord* a, const TIntPointerMapRecord* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntPointerMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntPointerMapRecord>> {};

class TIntPointerMap : public TRBTree<TIntPointerMapRecord, TIntPointerMapRBTNodeHeap, TStaticCompare<&TIntPointerMapCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntPointerMap(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntPointerMapCompare, nodeHeap) {}

  void Insert(std::int32_t key, void* ptr) {
    TIntPointerMapRecord rec{key, ptr};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntPointerMap");
      node->Data.Ptr = ptr;
    }
  }
  // The stored pointer, null when absent.
  void* Lookup(std::int32_t key) {
    TIntPointerMapRecord rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    return n ? n->Data.Ptr : nullptr;
  }
};
