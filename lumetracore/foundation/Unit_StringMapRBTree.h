// TStringMapRBTree: an ordered map UTF-8 string -> string (CompareUTF8Keys order)
// Typed Insert overwrites the value fields of an existing key (the old string is released);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include <string>

#include "Unit_StringOrder.h"
#include "Unit_RBTreeImpl.h"

struct TStringMap {
  std::string Key;
  std::string Value;
};

inline std::int32_t TStringMapRBTreeCompare(void*, const TStringMap* a, const TStringMap* b) {
  return CompareUTF8Keys(a->Key, b->Key);
}

class TStringMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TStringMap>> {};

class TStringMapRBTree : public TRBTree<TStringMap, TStringMapRBTNodeHeap, TStaticCompare<&TStringMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TStringMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TStringMapRBTreeCompare, nodeHeap) {}

  void Insert(const std::string& key, const std::string& value) {
    TStringMap rec{key, value};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_StringMapRBTree");
      node->Data.Value = value;
    }
  }
  // True and the stored string; false and the empty string when absent.
  bool Find(const std::string& key, std::string& value) {
    TStringMap rec{key, std::string()};
    TNodePtr n = FindNode(rec);
    if (!n) {
      value.clear();
      return false;
    }
    value = n->Data.Value;
    return true;
  }
};
