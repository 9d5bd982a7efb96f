// TStringObjMapRBTree: an ordered map UTF-8 string -> TObject (CompareUTF8Keys order); the map
// never frees objects unless asked (Remove with FreeObject, FreeObjects)
// Typed Insert overwrites the value fields of an existing key (the old object is dropped, never freed);
// absent keys are never an error. Cost O(log n) per operation.
// Thread safety: none (see TRBTree).
#pragma once

#include <string>

#include "Unit_StringOrder.h"
#include "Unit_Object.h"
#include "Unit_RBTreeImpl.h"

struct TStringObjMap {
  std::string Key;
  TObject* Obj;
};

inline std::int32_t TStringObjMapRBTreeCompare(void*, const TStringObjMap* a, const TStringObjMap* b) {
  return CompareUTF8Keys(a->Key, b->Key);
}

class TStringObjMapRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<TStringObjMap>> {};

class TStringObjMapRBTree : public TRBTree<TStringObjMap, TStringObjMapRBTNodeHeap, TStaticCompare<&TStringObjMapRBTreeCompare>> {
 public:
  using TRBTree::Remove;
  explicit TStringObjMapRBTree(TElementHeap* nodeHeap = nullptr) : TRBTree(&TStringObjMapRBTreeCompare, nodeHeap) {}

  void Insert(const std::string& key, TObject* obj) {
    TStringObjMap rec{key, obj};
    TNodePtr node = nullptr;
    if (!AddGetNode(rec, node)) {
      LUM_ASSERT(node != nullptr, "Unit_StringObjMapRBTree");
      node->Data.Obj = obj;
    }
  }
  // True and the stored object; false and null when absent.
  bool Find(const std::string& key, TObject*& obj) {
    TStringObjMap rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    obj = n ? n->Data.Obj : nullptr;
    return n != nullptr;
  }
  // Frees the stored object first when FreeObject, then deletes the entry.
  void Remove(const std::string& key, bool freeObject) {
    TStringObjMap rec{key, nullptr};
    TNodePtr n = FindNode(rec);
    if (!n) return;
    if (freeObject) delete n->Data.Obj;
    DeleteNode(n);
  }
  // Frees every stored object and sets its slot to null; keys stay.
  void FreeObjects() {
    TNodePtr n = First();
    for (std::int32_t i = 0; i < Count; ++i) {
      LUM_ASSERT(n != nullptr, "Unit_StringObjMapRBTree");
      delete n->Data.Obj;
      n->Data.Obj = nullptr;
      n = Next(n);
    }
  }
};
