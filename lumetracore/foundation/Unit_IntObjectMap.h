// TIntObjectMap: an ordered map Int32 -> TObject (signed key order); the map never frees
// objects unless asked (Remove with FreeObject, FreeObjects)
// Typed Insert overwrites the value fields of an existing key (the old object is dropped, never freed);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include "Unit_Object.h"
#include "Unit_RBTreeImpl.h"

struct TIntObjectMapRecord {
  std::int32_t Key;
  TObject* Obj;
};

inline std::int32_t TIntObjectMapCompare(void*, const TIntObjectMapRecord* a, const TIntObjectMapRecord* b) {
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  return 0;
}

class TIntObjectMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TIntObjectMapRecord>> {};

class TIntObjectMap : public TRBTree<TIntObjectMapRecord, TIntObjectMapRBTNodeHeap, TStaticCompare<&TIntObjectMapCompare>> {
 public:
  using TRBTree::Remove;
  explicit TIntObjectMap(TElementHeap* nodeHeap = nullptr) : TRBTree(&TIntObjectMapCompare, nodeHeap) {}

  void Insert(std::int32_t key, TObject* obj) {
    TIntObjectMapRecord rec{key, obj};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_IntObjectMap");
      node->Data.Obj = obj;
    }
  }
  // The stored object, null when absent.
  TObject* Lookup(std::int32_t key) {
    TIntObjectMapRecord rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    return n ? n->Data.Obj : nullptr;
  }
  // Frees the stored object first when FreeObject, then deletes the entry.
  void Remove(std::int32_t key, bool freeObject) {
    TIntObjectMapRecord rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    if (!n) return;
    if (freeObject) delete n->Data.Obj;
    DeleteNode(n);
  }
  // Frees every stored object and sets its slot to null; keys stay.
  void FreeObjects() {
    for (TNodePtr n = First(); n != nullptr; n = Next(n)) {
      delete n->Data.Obj;
      n->Data.Obj = nullptr;
    }
  }
};
