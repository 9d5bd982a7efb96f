// TIntStringMapRBTree: an ordered map Int32 -> UTF-8 string (signed key order)
// Typed Insert overwrites the value fields of an existing key (the old string is released);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include <string>

#include "Unit_RBTreeImpl.h"

struct TIntStringMap {
  std::int32_t Key;
  std::string Value;
};

inline std::int32_t TIntStringMapRBTreeCompare(void*, const TIntStringMap* a, const TIntStringMap* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntStringMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntStringMap>> {};

class TIntStringMapRBTree : public TRBTree<TIntStringMap, TIntStringMapRBTNodeHeap, TStaticCompare<&TIntStringMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntStringMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntStringMapRBTreeCompare, nodeHeap) {}

  void Insert(std::int32_t key, const std::string& value) {
    TIntStringMap rec{key, value};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntStringMapRBTree");
      node->Data.Value = value;
    }
  }
  // True and the stored string; false with Value untouched.
  bool Find(std::int32_t key, std::string& value) {
    TIntStringMap rec{key, std::string()};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    value = n->Data.Value;
    return true;
  }
};
