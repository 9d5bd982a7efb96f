// TPairMatchingTree: an ordered map of 64-bit pairs (unsigned, A then B) -> pointer.
// With KeepOrder false (A, B) and (B, A) name the same entry
// Typed Insert overwrites the value fields of an existing key (the old pointer is dropped);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_RBTreeImpl.h"

struct TPairMatchingTreeEntry {
  std::uint64_t A;
  std::uint64_t B;
  void* Value;
};

inline std::int32_t TPairMatchingTreeCompare(void*, const TPairMatchingTreeEntry* a, const TPairMatchingTreeEntry* b) {
  if (a->A != b->A) return a->A < b->A ? -1 : 1;
  if (a->B != b->B) return a->B < b->B ? -1 : 1;
  return 0;
}

class TPairMatchingNodeHeap : public TTypedElementHeap<TRBTreeNode<TPairMatchingTreeEntry>> {};

class TPairMatchingTree : public TRBTree<TPairMatchingTreeEntry, TPairMatchingNodeHeap, TStaticCompare<&TPairMatchingTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TPairMatchingTree(bool keepOrder) : TRBTree(&TPairMatchingTreeCompare, nullptr), KeepOrder(keepOrder) {}

  bool KeepOrder;

  void Insert(std::uint64_t a, std::uint64_t b, void* value) {
    TPairMatchingTreeEntry rec = Normalised(a, b);
    rec.Value = value;
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_PairMatchingTree");
      node->Data.Value = value;
    }
  }
  // True and the stored pointer; false with Value untouched.
  bool Find(std::uint64_t a, std::uint64_t b, void*& value) {
    TNodePtr n = FindNode(Normalised(a, b));
    if (!n) return false;
    value = n->Data.Value;
    return true;
  }

 private:
  TPairMatchingTreeEntry Normalised(std::uint64_t a, std::uint64_t b) const {
    if (!KeepOrder && b < a) std::swap(a, b);
    return TPairMatchingTreeEntry{a, b, nullptr};
  }
};
