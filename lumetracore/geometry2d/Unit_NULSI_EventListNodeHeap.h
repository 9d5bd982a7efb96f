// Event list nodes of the exact sweep-line segment intersection (the
// crossings found, and the events recorded inside each line). Heap blocks
// of 65536 nodes.
#pragma once

#include "Unit_ElementHeapImpl.h"
#include "Unit_NULSI_EventHeap.h"

struct TNULSIEventListNode {
  TNULSIEvent* Event;
  TNULSIEventListNode* Next;
};

class TNULSIeventListNodeHeap : public TElementHeap {
 public:
  TNULSIeventListNodeHeap() : TElementHeap(sizeof(TNULSIEventListNode), 65536, 32, 85) {}
};
