// Line list nodes of the sweep-line segment intersection: a status entry
// holds one node; its Next chains further lines on the same supporting
// line that overlap it at the sweep position. Heap blocks of 65536 nodes.
#pragma once

#include <cstdint>

#include "Unit_ElementHeapImpl.h"

struct TLSIlineListNode {
  std::int32_t Line;  // graph line index; -1 in a released node
  TLSIlineListNode* Next;
};
using PLSIlineListNode = TLSIlineListNode*;

class TLSIlineListNodeHeap : public TElementHeap {
 public:
  TLSIlineListNodeHeap() : TElementHeap(sizeof(TLSIlineListNode), 65536, 32, 85) {}
};
