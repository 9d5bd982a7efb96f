// TGenericBinaryTree: an insert-only ordered map from caller-owned key
// pointers to value pointers, ordered by the caller's compare callback
// (context, key A, key B). Nodes come from blocks of 16384 and are freed only
// with the tree. An existing key keeps its first key pointer and takes the
// new value. Cost: O(log n) per call. Thread safety: none.
#pragma once

#include "Unit_RBTreeImpl.h"

struct TGenericBinaryTreeEntry {
  void* Key;
  void* Value;
};

class TGenericBinaryTree {
 public:
  using TCompare = std::int32_t (*)(void* context, void* keyA, void* keyB);

  explicit TGenericBinaryTree(TCompare compareFn, void* context = nullptr);

  void* GetValue(void* key);
  void SetValue(void* key, void* value);
  std::int32_t Count() const { return _tree.Count; }
  std::int32_t BlockCount() const { return _tree.NodeHeap->BlockCount(); }

 private:
  static std::int32_t CompareEntries(void* self, const TGenericBinaryTreeEntry* a, const TGenericBinaryTreeEntry* b);

  using THeap = TTypedElementHeap<TRBTreeNode<TGenericBinaryTreeEntry>, 16384>;
  TCompare _compare;
  void* _context;
  TRBTree<TGenericBinaryTreeEntry, THeap> _tree;
};
