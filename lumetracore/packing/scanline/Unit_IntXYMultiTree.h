// TIntXYMultiTree: an ordered map from an int32 key (signed order) to a
// first-in first-out chain of caller-owned items linked through their
// ItemLink field; used as a priority queue: take First, read its FirstItem,
// RemoveFirst(its key), work, Add the item under a new key.
//
// Items belong to the caller; the tree reads and writes only ItemLink.
// Add under a new key stores the item as first and last without touching
// its link, so a chain already linked can be filed in one call (the caller
// then sets LastItem of the node itself). Add under an existing key appends.
// Cost O(log n) per operation. Threads: none; one thread at a time.
#pragma once

#include <cstdint>

#include "Unit_RBTreeImpl.h"

// The link every item of the tree carries.
struct TIntXYMultiTreeItem {
  TIntXYMultiTreeItem* ItemLink = nullptr;
};

struct TIntXYMultiTreeRecord {
  std::int32_t ItemKey;
  TIntXYMultiTreeItem* FirstItem;
  TIntXYMultiTreeItem* LastItem;
};

class TIntPairPtrMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntXYMultiTreeRecord>> {};

class TIntXYMultiTree : public TRBTree<TIntXYMultiTreeRecord, TIntPairPtrMapRBTNodeHeap> {
 public:
  // NodeHeap null: the tree owns a heap of its own; else it shares it.
  explicit TIntXYMultiTree(TElementHeap* NodeHeap = nullptr) : TRBTree(&CompareKeys, NodeHeap) {}

  static std::int32_t CompareKeys(void*, const TIntXYMultiTreeRecord* A, const TIntXYMultiTreeRecord* B) {
    return A->ItemKey > B->ItemKey ? 1 : (A->ItemKey < B->ItemKey ? -1 : 0);
  }

  void Add(std::int32_t Key, TIntXYMultiTreeItem* Item);
  // Drops the first item of Key's chain: true when that emptied the chain
  // (the node is deleted), false when items remain or Key is absent.
  bool RemoveFirst(std::int32_t Key);
  using TRBTree::Add;
};
