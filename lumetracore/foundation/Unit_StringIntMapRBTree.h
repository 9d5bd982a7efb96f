// TStringIntMapRBTree: an ordered map UTF-8 string -> Int32 (CompareUTF8Keys order)
// Typed Insert overwrites the value fields of an existing key (Value);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include <string>

#include "Unit_StringOrder.h"
#include "Unit_RBTreeImpl.h"

struct TStringIntMap {
  std::string Key;
  std::int32_t Value;
};

inline std::int32_t TStringIntMapRBTreeCompare(void*, const TStringIntMap* a, const TStringIntMap* b) {
  return CompareUTF8Keys(a->Key, b->Key);
}

class TStringIntMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TStringIntMap>> {};

class TStringIntMapRBTree : public TRBTree<TStringIntMap, TStringIntMapRBTNodeHeap, TStaticCompare<&TStringIntMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TStringIntMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TStringIntMapRBTreeCompare, nodeHeap) {}

  void Insert(const std::string& key, std::int32_t value) {
    TStringIntMap rec{key, value};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_StringIntMapRBTree");
      node->Data.Value = value;
    }
  }
  // True and the stored value; false with Value untouched.
  bool Find(const std::string& key, std::int32_t& value) {
    TStringIntMap rec{key, 0};
    TNodePtr n = FindNode(rec);
    if (!n) return false;
    value = n->Data.Value;
    return true;
  }
};
