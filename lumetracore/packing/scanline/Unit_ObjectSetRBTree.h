// TObjectSet: a set of object references ordered by address (compared as
// unsigned 64-bit numbers), on the generic red-black tree. The set never
// owns or frees its objects. Add of an object already in gives false;
// First / Next walk in ascending address order (the node's Data is the
// object). Cost O(log n) per operation.
// Threads: none; one thread at a time (see TRBTree).
#pragma once

#include <cstdint>

#include "Unit_RBTreeImpl.h"

class TObjectSetRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<void*>> {};

class TObjectSet : public TRBTree<void*, TObjectSetRBTNodeHeap> {
 public:
  // NodeHeap null: the set owns a heap of its own; else it shares it.
  explicit TObjectSet(TElementHeap* NodeHeap = nullptr) : TRBTree(&CompareAddress, NodeHeap) {}

  static std::int32_t CompareAddress(void*, void* const* A, void* const* B) {
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(*A));
    const auto b = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(*B));
    return a > b ? 1 : (a < b ? -1 : 0);
  }
};
