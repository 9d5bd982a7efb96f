// The block stores and free lists of the contour graph: records come from
// blocks of 131072 (list nodes 65536); every store grows its block list by 512.
// Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_ElementStore.h"
#include "Unit_GraphTypes.h"
#include "Unit_StoreLinkedList.h"

constexpr std::int32_t kGraphStoreBlock = 131072;
constexpr std::int32_t kGraphListBlock = 65536;

class TGraphFractStore : public TElementStore<TGraphFraction> {
 public:
  TGraphFractStore() : TElementStore(kGraphStoreBlock, 512) {}
};

class TGraphPointStore : public TElementStore<TGraphPt> {
 public:
  TGraphPointStore() : TElementStore(kGraphStoreBlock, 512) {}
};

class TGraphLineStore : public TElementStore<TGraphLine> {
 public:
  TGraphLineStore() : TElementStore(kGraphStoreBlock, 512) {}
};

class TGraphTriaStore : public TElementStore<TGraphTria> {
 public:
  TGraphTriaStore() : TElementStore(kGraphStoreBlock, 512) {}
};

// Free ids, first freed first reused.
class TGraphIdStack : public TStoreLinkedList<std::uint32_t> {
 public:
  TGraphIdStack() : TStoreLinkedList(kGraphListBlock) {}
};

// Free records, first freed first reused.
class TGraphPointerStack : public TStoreLinkedList<void*> {
 public:
  TGraphPointerStack() : TStoreLinkedList(kGraphListBlock) {}
};
